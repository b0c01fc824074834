// prisonrec-export's work: every whole record of the data file, in file order, on standard
// output as CSV or as JSON Lines.
#pragma once

#include "commandline/exitstatus.hpp"
#include "text/text.hpp"

#include <string_view>

namespace admin {

enum class exportformat { csv, jsonl };

struct exportchoice {
    exportformat format = exportformat::csv;
    // Every CSV field quoted, and a ' before each =, +, -, @, tab or CR that begins the field's
    // text or follows a comma, a semicolon or a tab in it: wherever a spreadsheet that splits
    // lines on commas, semicolons or tabs could begin a cell, so that it takes each cell as text
    // and not as a formula.
    bool forspreadsheet = false;
};

// Writes the records as they stand under the change lock, so that no change lands halfway:
// CSV with a header line of the field names and CRLF line ends, each field's text exactly as
// stored; or one JSON object a line, a byte that is not UTF-8 written as U+FFFD and the number
// of fields that changed so told on standard error. A missing data file is no records. exitdone
// once written; exitfailed when the records were locked too long, or a read or a write failed.
int exportrecords(const exportchoice &choice);

} // namespace admin
