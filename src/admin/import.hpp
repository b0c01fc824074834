// prisonrec-import's work: records from CSV, every row checked before any is written, then all
// of them added to the data file in one step.
#pragma once

#include "commandline/exitstatus.hpp"

#include <optional>
#include <string>

namespace admin {

struct importchoice {
    std::string source; // a file name, or "-" for standard input
    // A field longer than its width less one byte is cut at a character boundary, not refused.
    bool truncate = false;
    // The fields were written for a spreadsheet: the ' that guards a cell is taken back.
    bool fromspreadsheet = false;
    std::optional<char> delimiter = std::nullopt; // between fields; else from the header line
    // Every row checked, the data file's IDs among them, and the outcome told; nothing written.
    bool dryrun = false;
};

// Reads CSV with a header line naming the columns (any order, any letter case; `id` required; a
// missing one is an empty field), its delimiter the one given or the one of comma, semicolon and
// tab that splits the header line into known names. Refused: an unknown or repeated column; a row
// whose number of fields differs from the header's; an ID that is empty, holds a blank or is longer
// than 9 bytes; a field too long for its width (unless cut); a zero byte; an ID that the data file
// or an earlier row has, compared exactly. Any refusal lists the rows (at most 20, then how many
// more) on standard error and writes nothing. Otherwise, under the change lock, the data file's
// whole records and the new ones go into a new file (the staged rows themselves when there is no
// whole record to keep), which is put on disk with the data file's mode (0600 for a new one),
// linked as "temp" and renamed over it, the directory synced: the file is the old one or the new
// one, never a part. exitdone once added; exitrefused for refused rows or header; exitfailed when
// the input, the lock or a write failed. Nothing is written unless every row is added. A dry run
// checks as much, under the lock, lets the lock go and says what it would add, or lists the rows it
// would refuse.
int importrecords(const importchoice &choice);

} // namespace admin
