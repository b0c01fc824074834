// The CSV layer over libcsv.
#include "admin/csv.hpp"

#include <csv.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace admin {
namespace {

// Strict: a stray quote is an error, not a guess. Every line break reported, so that the lines
// of the input can be counted.
constexpr unsigned char parseroptions = CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL;

// No byte is trimmed from an unquoted field.
int noblanks(unsigned char) { return 0; }

// Whether a spreadsheet takes a cell that begins with the byte for a formula, or for its sign of
// a text.
bool guarded(char c) { return std::string_view("=+-@\t\r'").find(c) != std::string_view::npos; }

// Whether a spreadsheet may begin a cell after the byte: it splits on commas, on semicolons
// where the decimal sign is a comma, or on tabs.
bool cellbreak(char c) { return c == ',' || c == ';' || c == '\t'; }

} // namespace

csvreader::csvreader(fieldhandler fieldtaker, rowhandler rowtaker, std::uint64_t firstline,
                     char delimiter)
    : parser(std::make_unique<csv_parser>()), onfield(std::move(fieldtaker)),
      onrow(std::move(rowtaker)), line(firstline), rowline(firstline) {
    if (csv_init(parser.get(), parseroptions) != 0) {
        why = "the CSV parser cannot start";
    }
    csv_set_space_func(parser.get(), noblanks);
    csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
}

csvreader::~csvreader() { csv_free(parser.get()); }

void csvreader::fieldread(void *bytes, std::size_t length, void *self) {
    auto &reader = *static_cast<csvreader *>(self);
    if (reader.toolong || reader.thrown) {
        return;
    }
    reader.aftercr = false;
    if (reader.used == 0) {
        reader.rowline = reader.line;
        reader.rowbytes = 0;
    }
    reader.rowbytes += length + 1;
    if (reader.rowbytes > rowlimit) {
        reader.toolong = true;
        return;
    }
    std::string_view field(static_cast<const char *>(bytes), length);
    // The handlers run inside the C parser, which no exception may cross.
    try {
        reader.onfield(field, reader.used++, reader.rowline);
    } catch (...) {
        reader.thrown = std::current_exception();
    }
    reader.line += linebreaks(field);
}

void csvreader::rowended(int terminator, void *self) {
    auto &reader = *static_cast<csvreader *>(self);
    if (reader.toolong || reader.thrown) {
        return;
    }
    if (reader.used > 0) {
        try {
            reader.onrow(reader.used, reader.rowline);
        } catch (...) {
            reader.thrown = std::current_exception();
        }
        reader.used = 0;
    }
    // A CR LF ends one line, as does a CR or an LF alone.
    if (terminator == CSV_CR || !reader.aftercr) {
        ++reader.line;
    }
    reader.aftercr = terminator == CSV_CR;
}

bool csvreader::failedat(std::string_view doing) {
    if (csv_error(parser.get()) == CSV_ENOMEM) {
        throw std::bad_alloc();
    }
    why = "line " + std::to_string(line) + ": " + std::string(doing) + " (" +
          csv_strerror(csv_error(parser.get())) + ")";
    return false;
}

bool csvreader::passed() {
    if (thrown) {
        std::rethrow_exception(std::exchange(thrown, nullptr));
    }
    // The field being read counts too, so that no field grows past the limit by much.
    if (!toolong && (used == 0 ? 0 : rowbytes) + parser->entry_pos <= rowlimit) {
        return false;
    }
    why = "line " + std::to_string(used == 0 ? line : rowline) + ": a row of more than " +
          std::to_string(rowlimit) + " bytes, longer than any record";
    return true;
}

bool csvreader::feed(std::string_view bytes) {
    if (!why.empty()) {
        return false;
    }
    // A piece at a time, each no longer than a row may be, the row's length checked after each.
    while (!bytes.empty()) {
        std::string_view some = bytes.substr(0, rowlimit);
        if (csv_parse(parser.get(), some.data(), some.size(), fieldread, rowended, this) !=
            some.size()) {
            return passed() ? false : failedat("not CSV");
        }
        if (passed()) {
            return false;
        }
        bytes.remove_prefix(some.size());
    }
    return true;
}

bool csvreader::finish() {
    if (!why.empty()) {
        return false;
    }
    if (csv_fini(parser.get(), fieldread, rowended, this) != 0) {
        return passed() ? false : failedat("the input ends inside a quoted field");
    }
    return !passed();
}

std::optional<char> delimiternamed(std::string_view given) {
    if (given == "," || given == "comma") {
        return ',';
    }
    if (given == ";" || given == "semicolon") {
        return ';';
    }
    if (given == "\t" || given == "\\t" || given == "tab") {
        return '\t';
    }
    return std::nullopt;
}

std::string_view delimiterwords(char delimiter) {
    return delimiter == ';' ? "semicolons" : delimiter == '\t' ? "tabs" : "commas";
}

std::string_view delimitergiven(char delimiter) {
    return delimiter == ';' ? "';'" : delimiter == '\t' ? "tab" : "','";
}

char *putquoted(char *out, std::string_view text) {
    return out + csv_write(out, 2 * text.size() + 2, text.data(), text.size());
}

std::string_view guardcells(std::string_view text, char *out) {
    char *end = out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((at == 0 || cellbreak(text[at - 1])) && guarded(text[at])) {
            *end++ = '\'';
        }
        *end++ = text[at];
    }
    return {out, static_cast<std::size_t>(end - out)};
}

std::string_view unguardcells(std::string_view text, char *out) {
    char *end = out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A cell may begin where the text as it was begins one; the byte after a guard is the
        // text's own, never a guard itself.
        bool cellstart = end == out || cellbreak(end[-1]);
        if (cellstart && text[at] == '\'' && at + 1 < text.size() && guarded(text[at + 1])) {
            ++at;
        }
        *end++ = text[at];
    }
    return {out, static_cast<std::size_t>(end - out)};
}

std::uint64_t linebreaks(std::string_view bytes) {
    std::uint64_t count = 0;
    const char *end = bytes.data() + bytes.size();
    for (const char *at = bytes.data(); at < end; ++at) {
        const void *found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        const char *lf = found == nullptr ? end : static_cast<const char *>(found);
        // Every CR before the LF that is not just before it ends a line of its own.
        for (const char *cr = at; cr < lf; ++cr) {
            cr =
                static_cast<const char *>(std::memchr(cr, '\r', static_cast<std::size_t>(lf - cr)));
            if (cr == nullptr) {
                break;
            }
            count += cr + 1 == lf && lf != end ? 0u : 1u;
        }
        if (lf == end) {
            break;
        }
        ++count;
        at = lf;
    }
    return count;
}

} // namespace admin
