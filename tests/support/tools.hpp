// Running the administrator's tools (prisonrec-check, -export, -import) in a test directory.
#pragma once

#include "support/program.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The names of the fields in the order they are stored, as the CSV header line names them.
inline const std::string fieldnames = "id,name,age,gender,weight,height,haircolor,eyecolor,crime,"
                                      "place,court,lawyer,conviction,startdate,enddate,contact,"
                                      "relation,phone";

// Runs the tool with the arguments, the input as its whole standard input, in the directory as
// it stands (no settings file is written first).
outcome runtool(const workdir &directory, std::string_view tool,
                const std::vector<std::string> &arguments = {}, std::string_view input = "");

// Takes the directory's change lock as another instance of the program would: the lock file's
// write lock, the file made where there is none. The descriptor holds it until it is closed; -1
// where it cannot be had at once.
int holdchangelock(const workdir &directory);
// Whether another process holds the directory's change lock now.
bool changelocked(const workdir &directory);

// Gives the named file of the directory the permission bits.
void setmode(const workdir &directory, std::string_view name, unsigned mode);

// A trail's text cut into its first line, which names its format, and its entries, each without
// its line break (the first line empty for a trail written without one).
struct trailtext {
    std::string head;
    std::vector<std::string> lines;
};
trailtext splittrail(std::string_view text);
// The trail's entries alone.
std::vector<std::string> trailentries(std::string_view text);

// The texts of every field of every record, as the program reads them.
std::vector<std::vector<std::string>> textsof(std::string_view filebytes);

} // namespace testsupport
