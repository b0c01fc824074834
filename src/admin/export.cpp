// Exporting the records as CSV or JSON Lines.
#include "admin/export.hpp"

#include "admin/blockpass.hpp"
#include "admin/csv.hpp"
#include "admin/fields.hpp"
#include "admin/outside.hpp"
#include "admin/recordbits.hpp"
#include "admin/wholefile.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "records/datafile.hpp"
#include "records/display.hpp"
#include "settings/settings.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace admin {
namespace {

using records::prisoner;

// Before the record's ID in the text format, as the display's labels stand before its other
// fields.
constexpr std::string_view textidlabel = "PRISONER'S ID IS: ";

void complain(const std::string &line) {
    std::fputs(("prisonrec-export: " + line + "\n").c_str(), stderr);
}

// Copies that many bytes in pieces of 16 and a last smaller one, each a copy of a size known
// when compiling: the compilers make a single fixed copy of 20 to 50 bytes a `rep movs`, whose
// start costs more than the copy.
template <std::size_t width> void copywidth(char *to, const char *from) {
    for (std::size_t at = 0; at + 16 <= width; at += 16) {
        std::memcpy(to + at, from + at, 16);
    }
    if constexpr (width % 16 != 0) {
        std::memcpy(to + width / 16 * 16, from + width / 16 * 16, width % 16);
    }
}

// One field of a CSV line: its place known when compiling, so that the bit work folds away.
template <std::size_t at>
char *putfield(char *out, const char *bytes, const recordbits &bits, const exportchoice &choice) {
    constexpr fieldplace place = fieldplaces[at];
    if constexpr (at > 0) {
        *out++ = choice.delimiter;
    }
    std::size_t length = textlength(fieldbits(bits.zero, place), place);
    std::string_view text(bytes + place.offset, length);
    // The bits know the comma alone; another delimiter is looked for in the text.
    bool plain = (fieldbits(bits.quoted, place) & ((std::uint64_t{1} << length) - 1)) == 0 &&
                 (choice.delimiter == ',' ||
                  std::memchr(text.data(), choice.delimiter, text.size()) == nullptr);
    if (choice.forspreadsheet) {
        // Every field quoted, so that no split of the line ends a cell inside one.
        char guarded[2 * place.width];
        return putquoted(out, guardcells(text, guarded));
    }
    if (plain) {
        // The whole width at once, a copy of a size known when compiling; what follows the
        // text is written over by the next field.
        copywidth<place.width>(out, text.data());
        return out + length;
    }
    return putquoted(out, text);
}

template <std::size_t... at>
char *putrecord(char *out, const prisoner &record, const exportchoice &choice,
                std::index_sequence<at...>) {
    recordbits bits = bitsof(record);
    const char *bytes = reinterpret_cast<const char *>(&record);
    ((out = putfield<at>(out, bytes, bits, choice)), ...);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Appends the record as one JSON object; the number of its fields that were not UTF-8.
std::size_t appendjsonrecord(std::string &line, const prisoner &record) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    std::size_t replaced = 0;
    for (const fieldplace &place : fieldplaces) {
        std::string_view text = records::fieldtext(place.in(record));
        replaced += text::isutf8(text) ? 0u : 1u;
        object[std::string(place.name)] = std::string(text);
    }
    line += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += '\n';
    return replaced;
}

// Appends the record as a person reads it: its ID, then the fields as the menu's display shows
// them, and an empty line. Control characters are escaped as a terminal is shown them, so that
// the text works no terminal or printer it is sent to.
void appendtextrecord(std::string &out, const prisoner &record) {
    auto shown = [](std::span<const char> field) {
        return text::escape(records::fieldtext(field), text::escaping::shown);
    };
    out.append(textidlabel).append(shown(record.id));
    for (const records::shownfield &each : records::shownfields) {
        out.append(each.label).append(shown(each.field.in(record)));
    }
    out.append("\n\n");
}

// What the export made of a block of records: its text, CSV, JSON Lines or text, of the records
// the selection chose.
struct exported {
    // The most one record can take as CSV: every byte quoted and doubled (or guarded), a guard,
    // two quotes and a comma per field, the line end.
    static constexpr std::size_t recordroom = 2 * records::recordsize + std::size_t{4} * 18 + 2;

    std::unique_ptr<char[]> csv = std::make_unique_for_overwrite<char[]>(
        blockpass::blockrecords * recordroom); // room for a block's CSV
    std::size_t csvlength = 0;
    std::string lines;          // JSON Lines or text
    std::uint64_t replaced = 0; // fields that were not UTF-8, each bad sequence one U+FFFD
    std::uint64_t chosen = 0;   // records written

    void make(std::span<const prisoner> list, const exportchoice &choice) {
        replaced = 0;
        chosen = 0;
        char *out = csv.get();
        lines.clear();
        for (const prisoner &record : list) {
            if (!choice.where.chooses(record)) {
                continue;
            }
            ++chosen;
            if (choice.format == exportformat::csv) {
                out =
                    putrecord(out, record, choice, std::make_index_sequence<fieldplaces.size()>());
            } else if (choice.format == exportformat::jsonl) {
                replaced += appendjsonrecord(lines, record);
            } else {
                appendtextrecord(lines, record);
            }
        }
        csvlength = static_cast<std::size_t>(out - csv.get());
    }
    std::string_view text(const exportchoice &choice) const {
        return choice.format == exportformat::csv ? std::string_view(csv.get(), csvlength) : lines;
    }
};

// Writes the records to the descriptor; `chosen` counts those written.
int writerecords(const exportchoice &choice, int output, const std::string &outputname,
                 std::uint64_t &chosen) {
    // Opened once, never through a link: the records and the size are of that one file. No
    // change lock: each block is read under a read lock of its own, let go before its text is
    // written, so that an export into a pager holds no change up.
    records::datafile file;
    struct stat status {};
    bool present = file.openreading();
    int openerror = file.openfailure().errnum;
    if (!present && openerror != ENOENT && openerror != EACCES && openerror != 0 &&
        openerror != ELOOP) {
        // Not even the name could be looked at, as the directory cannot be searched.
        complain(
            files::describe(files::posixerror("cannot be read", records::datafilename, openerror)));
        return commandline::exitfailed;
    }
    if ((!present && openerror != ENOENT) || (present && !file.status(status))) {
        complain(std::string(records::datafilename) + " cannot be read");
        return commandline::exitfailed;
    }
    bool written = true;
    if (choice.format == exportformat::csv) {
        // "CSV UTF-8" as spreadsheets write it begins with the byte order mark, by which they
        // know the file's encoding.
        std::string header = choice.forspreadsheet ? "\xef\xbb\xbf" : "";
        for (const fieldplace &place : fieldplaces) {
            header.append(&place == fieldplaces.data() ? "" : std::string(1, choice.delimiter))
                .append(place.name);
        }
        written = static_cast<bool>(files::writeall(output, header.append("\r\n"), outputname));
    }
    int writeerror = errno;
    std::uint64_t replaced = 0;
    bool readfailed = false;
    if (present && written) {
        std::size_t threads = blockpass::threadsfor(static_cast<std::uint64_t>(status.st_size));
        std::vector<exported> made(blockpass::slotsfor(threads));
        blockpass reading(file.openfile(), threads, [&made, &choice](const blockpass::block &some) {
            made[some.slot].make(some.list, choice);
        });
        for (blockpass::block some; written && !(some = reading.next()).list.empty();) {
            written = static_cast<bool>(
                files::writeall(output, made[some.slot].text(choice), outputname));
            replaced += made[some.slot].replaced;
            chosen += made[some.slot].chosen;
        }
        writeerror = errno; // before the pass's threads are joined
        readfailed = written && reading.failed();
    }
    if (!written) {
        complain(files::describe(files::posixerror("cannot be written", outputname, writeerror)) +
                 (choice.output.empty() ? "" : "; nothing written"));
        return commandline::exitfailed;
    }
    if (readfailed) {
        complain(std::string(records::datafilename) + " could not be read to its end");
        return commandline::exitfailed;
    }
    if (replaced > 0) {
        complain(
            std::to_string(replaced) +
            " fields held bytes that are not UTF-8; each bad sequence is written as one U+FFFD");
    }
    return commandline::exitdone;
}

} // namespace

int exportrecords(const exportchoice &choice) {
    wholefile file;
    int output = STDOUT_FILENO;
    if (!choice.output.empty()) {
        // An export over the records, their trail, lock or login would lose them.
        const std::array<std::string_view, 6> kept = {
            records::datafilename, records::tempfilename,      audit::trailfilename,
            files::lockfilename,   settings::settingsfilename, settings::newsettingsname};
        files::result<int> opened = file.open(choice.output, kept);
        if (!opened) {
            complain(files::describe(opened.why()) + "; nothing written");
            return commandline::exitfailed;
        }
        output = *opened;
    }
    std::uint64_t chosen = 0;
    int status = writerecords(choice, output,
                              choice.output.empty() ? "standard output" : choice.output, chosen);
    if (status != commandline::exitdone) {
        return status;
    }
    // Put in place once every record is read and written.
    if (files::result<> finished = choice.output.empty() ? files::done{} : file.finish();
        !finished) {
        complain(files::describe(finished.why()) + "; nothing written");
        return commandline::exitfailed;
    }
    if (!choice.where.conditions.empty() && chosen == 0) {
        std::string asked;
        for (const condition &each : choice.where.conditions) {
            asked.append(asked.empty() ? "" : " and ").append(inquotes(each.given));
        }
        complain("no record has " + asked);
        return commandline::exitrefused;
    }
    return commandline::exitdone;
}

} // namespace admin
