// Exporting the records as CSV or JSON Lines.
#include "admin/export.hpp"

#include "admin/blockpass.hpp"
#include "admin/csv.hpp"
#include "admin/fields.hpp"
#include "admin/recordbits.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "records/datafile.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void complain(const std::string &line) {
    std::fputs(("prisonrec-export: " + line + "\n").c_str(), stderr);
}

// Whether a spreadsheet may take a cell that begins with the byte for a formula.
bool formulastart(char c) { return std::string_view("=+-@\t\r").find(c) != std::string_view::npos; }

// Whether a spreadsheet may begin a cell after the byte: it splits on commas, on semicolons
// where the decimal sign is a comma, or on tabs.
bool cellbreak(char c) { return c == ',' || c == ';' || c == '\t'; }

// The text with a ' before each byte that could begin a formula at the start of a cell: at its
// start, and after each comma, semicolon and tab in it. `out` has room for twice its size.
std::string_view guardformulas(std::string_view text, char *out) {
    char *end = out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((at == 0 || cellbreak(text[at - 1])) && formulastart(text[at])) {
            *end++ = '\'';
        }
        *end++ = text[at];
    }
    return {out, static_cast<std::size_t>(end - out)};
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
char *putfield(char *out, const char *bytes, const recordbits &bits, bool forspreadsheet) {
    constexpr fieldplace place = fieldplaces[at];
    if constexpr (at > 0) {
        *out++ = ',';
    }
    std::size_t length = textlength(fieldbits(bits.zero, place), place);
    std::string_view text(bytes + place.offset, length);
    bool plain = (fieldbits(bits.quoted, place) & ((std::uint64_t{1} << length) - 1)) == 0;
    if (forspreadsheet) {
        // Every field quoted, so that no split of the line ends a cell inside one.
        char guarded[2 * place.width];
        return putquoted(out, guardformulas(text, guarded));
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
char *putrecord(char *out, const prisoner &record, bool forspreadsheet,
                std::index_sequence<at...>) {
    recordbits bits = bitsof(record);
    const char *bytes = reinterpret_cast<const char *>(&record);
    ((out = putfield<at>(out, bytes, bits, forspreadsheet)), ...);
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

// What the export made of a block of records: its text, CSV or JSON Lines.
struct exported {
    // The most one record can take as CSV: every byte quoted and doubled (or guarded), a guard,
    // two quotes and a comma per field, the line end.
    static constexpr std::size_t recordroom = 2 * records::recordsize + std::size_t{4} * 18 + 2;

    std::unique_ptr<char[]> csv = std::make_unique_for_overwrite<char[]>(
        blockpass::blockrecords * recordroom); // room for a block's CSV
    std::size_t csvlength = 0;
    std::string json;
    std::uint64_t replaced = 0; // fields that were not UTF-8, each bad sequence one U+FFFD

    void make(std::span<const prisoner> list, const exportchoice &choice) {
        replaced = 0;
        if (choice.format == exportformat::csv) {
            char *out = csv.get();
            for (const prisoner &record : list) {
                out = putrecord(out, record, choice.forspreadsheet,
                                std::make_index_sequence<fieldplaces.size()>());
            }
            csvlength = static_cast<std::size_t>(out - csv.get());
        } else {
            json.clear();
            for (const prisoner &record : list) {
                replaced += appendjsonrecord(json, record);
            }
        }
    }
    std::string_view text(const exportchoice &choice) const {
        return choice.format == exportformat::csv ? std::string_view(csv.get(), csvlength) : json;
    }
};

} // namespace

int exportrecords(const exportchoice &choice) {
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
        std::string header;
        for (const fieldplace &place : fieldplaces) {
            header.append(header.empty() ? "" : ",").append(place.name);
        }
        written = files::writeall(STDOUT_FILENO, header.append("\r\n"));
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
            written = files::writeall(STDOUT_FILENO, made[some.slot].text(choice));
            replaced += made[some.slot].replaced;
        }
        writeerror = errno; // before the pass's threads are joined
        readfailed = written && reading.failed();
    }
    if (!written) {
        complain(
            files::describe(files::posixerror("cannot be written", "standard output", writeerror)));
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

} // namespace admin
