// prisonrec-check's work: the data file, "temp" and the settings file of the working directory
// looked over, and, when asked, the data file mended where that changes no record's text.
#pragma once

#include "commandline/exitstatus.hpp"

namespace admin {

// Reports on standard output one line per finding, with the record's number (from 1) and byte
// offset, then a summary line; exitdone when nothing is wrong (leftover bytes after a
// text are harmless), exitrefused when something is, each finding reported, exitfailed when
// the check or the repair could not be done. With `repair`, under the change lock as every
// change: drops a torn tail and zeroes the bytes after each field's text by writing the whole
// file anew (temp, fsync, rename over, fsync the directory), and removes a "temp" left behind;
// a status of 0 or 1 then counts what is still wrong after the repair.
int checkdirectory(bool repair);

} // namespace admin
