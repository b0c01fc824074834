// prisonrec-export's work: the whole records of the data file, every one or those a selection
// chooses, in file order, as CSV, as JSON Lines or as text for a person, on standard output or
// into a file written whole.
#pragma once

#include "admin/select.hpp"
#include "commandline/exitstatus.hpp"
#include "text/text.hpp"

#include <string>
#include <string_view>

namespace admin {

enum class exportformat { csv, jsonl, text };

struct exportchoice {
    exportformat format = exportformat::csv;
    // The CSV file begins with UTF-8's byte order mark, and every field is quoted and guarded
    // by `guardcells`, so that a spreadsheet reads the text as UTF-8, and each cell as text and
    // not as a formula.
    bool forspreadsheet = false;
    char delimiter = ','; // between CSV fields: a comma, a semicolon or a tab
    std::string output;   // the file to write whole; empty for standard output
    selection where;
};

// Writes the records the selection chooses, each whole as it stands when its block is read: CSV
// with a header line of the field names and CRLF line ends, each field's text exactly as stored;
// one JSON object a line, a byte that is not UTF-8 written as U+FFFD and the number of fields that
// changed so told on standard error; or for each record its ID and the menu's display of it. A
// missing data file is no records. To a file, through `wholefile`: whole, or not at all. exitdone
// once written; exitrefused when written but the conditions chose no record, which standard error
// says; exitfailed when a read or a write failed, or the file named is a link or no regular file.
int exportrecords(const exportchoice &choice);

} // namespace admin
