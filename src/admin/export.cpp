// Exporting the records as CSV or JSON Lines.
#include "admin/export.hpp"

#include "admin/csv.hpp"
#include "admin/fields.hpp"
#include "files/files.hpp"
#include "records/changelock.hpp"
#include "records/datafile.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace admin {
namespace {

using records::prisoner;

// Output is gathered to about this size before each write.
constexpr std::size_t outputchunk = std::size_t{1} << 20;

void complain(const std::string &line) {
    std::fputs(("prisonrec-export: " + line + "\n").c_str(), stderr);
}

class output {
public:
    output() { pending.reserve(outputchunk + 4096); }
    std::string &text() { return pending; }
    // Writes what has gathered once there is enough, or always when `all`.
    bool flush(bool all = false) {
        if (pending.size() < outputchunk && !all) {
            return true;
        }
        bool written = files::writeall(STDOUT_FILENO, pending);
        pending.clear();
        return written;
    }

private:
    std::string pending;
};

bool formulastart(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void appendcsvrecord(std::string &line, const prisoner &record, bool forspreadsheet) {
    for (std::size_t at = 0; at < fieldplaces.size(); ++at) {
        if (at > 0) {
            line += ',';
        }
        std::string_view text = records::fieldtext(fieldof(record, fieldplaces[at]));
        if (forspreadsheet && formulastart(text)) {
            appendfield(line, "'" + std::string(text));
        } else {
            appendfield(line, text);
        }
    }
    line += "\r\n";
}

// Appends the record as one JSON object; the number of its fields that were not UTF-8.
std::size_t appendjsonrecord(std::string &line, const prisoner &record) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    std::size_t replaced = 0;
    for (const fieldplace &place : fieldplaces) {
        std::string_view text = records::fieldtext(fieldof(record, place));
        replaced += isutf8(text) ? 0u : 1u;
        object[std::string(place.name)] = std::string(text);
    }
    line += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += '\n';
    return replaced;
}

} // namespace

bool isutf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if ((byte & 0xe0) == 0xc0) {
            length = 2, code = byte & 0x1fu, least = 0x80;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3, code = byte & 0x0fu, least = 0x800;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4, code = byte & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (at + length > text.size()) {
            return false;
        }
        for (std::size_t next = 1; next < length; ++next) {
            auto follow = static_cast<unsigned char>(text[at + next]);
            if ((follow & 0xc0) != 0x80) {
                return false;
            }
            code = code << 6 | (follow & 0x3fu);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        at += length;
    }
    return true;
}

int exportrecords(const exportchoice &choice) {
    records::changelock lock;
    if (!lock.held()) {
        complain(lock.busy() ? "another program kept the records locked; try again"
                             : "the records cannot be locked");
        return exportfailed;
    }
    records::datafile file;
    struct stat status {};
    bool present = lstat(records::datafilename, &status) == 0;
    if (!present && errno != ENOENT) {
        complain(std::string(records::datafilename) + " cannot be read (" + std::strerror(errno) +
                 ")");
        return exportfailed;
    }
    if (present && !file.openforreading()) {
        complain(std::string(records::datafilename) + " cannot be read");
        return exportfailed;
    }
    output out;
    if (choice.format == exportformat::csv) {
        for (std::size_t at = 0; at < fieldplaces.size(); ++at) {
            out.text() += (at > 0 ? "," : "") + std::string(fieldplaces[at].name);
        }
        out.text() += "\r\n";
    }
    std::uint64_t replaced = 0;
    bool written = true;
    while (const prisoner *record = present && written ? file.nextrecord() : nullptr) {
        if (choice.format == exportformat::csv) {
            appendcsvrecord(out.text(), *record, choice.forspreadsheet);
        } else {
            replaced += appendjsonrecord(out.text(), *record);
        }
        written = out.flush();
    }
    written = written && out.flush(true);
    if (!written) {
        complain(std::string("standard output cannot be written (") + std::strerror(errno) + ")");
        return exportfailed;
    }
    if (file.failed()) {
        complain(std::string(records::datafilename) + " could not be read to its end");
        return exportfailed;
    }
    if (replaced > 0) {
        complain(std::to_string(replaced) +
                 " fields held bytes that are not UTF-8; each such byte is written as U+FFFD");
    }
    return exportdone;
}

} // namespace admin
