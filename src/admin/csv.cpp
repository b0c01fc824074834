// The CSV layer over libcsv.
#include "admin/csv.hpp"

#include <csv.h>

#include <algorithm>

namespace admin {
namespace {

// Strict: a stray quote is an error, not a guess. Every line break reported, so that the lines
// of the input can be counted.
constexpr unsigned char parseroptions = CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL;

// No byte is trimmed from an unquoted field.
int noblanks(unsigned char) { return 0; }

} // namespace

csvreader::csvreader(fieldhandler fieldtaker, rowhandler rowtaker, std::uint64_t firstline)
    : parser(std::make_unique<csv_parser>()), onfield(std::move(fieldtaker)),
      onrow(std::move(rowtaker)), line(firstline), rowline(firstline) {
    if (csv_init(parser.get(), parseroptions) != 0) {
        why = "the CSV parser cannot start";
    }
    csv_set_space_func(parser.get(), noblanks);
}

csvreader::~csvreader() { csv_free(parser.get()); }

void csvreader::fieldread(void *bytes, std::size_t length, void *self) {
    auto &reader = *static_cast<csvreader *>(self);
    if (reader.used == 0) {
        reader.rowline = reader.line;
    }
    std::string_view field(static_cast<const char *>(bytes), length);
    reader.onfield(field, reader.used++, reader.rowline);
    reader.line += static_cast<std::uint64_t>(std::count(field.begin(), field.end(), '\n'));
}

void csvreader::rowended(int terminator, void *self) {
    auto &reader = *static_cast<csvreader *>(self);
    if (reader.used > 0) {
        reader.onrow(reader.used, reader.rowline);
        reader.used = 0;
    }
    if (terminator == CSV_LF) {
        ++reader.line;
    }
}

bool csvreader::failedat(std::string_view doing) {
    why = "line " + std::to_string(line) + ": " + std::string(doing) + " (" +
          csv_strerror(csv_error(parser.get())) + ")";
    return false;
}

bool csvreader::feed(std::string_view bytes) {
    if (!why.empty()) {
        return false;
    }
    if (csv_parse(parser.get(), bytes.data(), bytes.size(), fieldread, rowended, this) !=
        bytes.size()) {
        return failedat("not CSV");
    }
    return true;
}

bool csvreader::finish() {
    if (!why.empty()) {
        return false;
    }
    if (csv_fini(parser.get(), fieldread, rowended, this) != 0) {
        return failedat("the input ends inside a quoted field");
    }
    return true;
}

char *putquoted(char *out, std::string_view text) {
    return out + csv_write(out, 2 * text.size() + 2, text.data(), text.size());
}

} // namespace admin
