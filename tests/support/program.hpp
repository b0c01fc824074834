// Runs the real program in a working directory, its standard input a pipe fed with a script,
// and collects what it printed and how it ended. Unless told otherwise, the program finds the
// test login in the directory: user name "warden", password "abcd".
#pragma once

#include "records/prisoner.hpp"
#include "support/script.hpp"
#include "support/workdir.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct outcome {
    std::string output; // standard output, byte for byte
    std::string errors; // standard error
    int status = -1;    // exit status, or -1 when ended by a signal
    int signal = 0;     // the signal that ended it, or 0
    bool timedout = false;
};

// The program started in the directory, its standard streams on new pipes: `input` is written
// to, `output` and `errors` are read from.
struct startedprogram {
    int pid;
    int input;
    int output;
    int errors;
};
startedprogram startprogram(const workdir &directory, const std::vector<std::string> &command);

// In a child process: enters the directory and runs the command there in the child's place,
// the command's first word its program's path. Exits with 126 when the directory cannot be
// entered, 127 when the program cannot be run.
[[noreturn]] void execin(const std::filesystem::path &directory,
                         const std::vector<std::string> &command);
[[noreturn]] void execin(const workdir &directory, const std::vector<std::string> &command);

// The one child of the process (the program that a tracer runs, say), or -1 where it has none.
pid_t childof(pid_t parent);

// How a child ended, from its wait status: `status` when it exited, `signal` when killed.
void setending(outcome &result, int status);

// Reads what the descriptor has ready onto the text; at the end of the stream, or on an error,
// closes the descriptor and sets it to -1.
void drain(int &descriptor, std::string &into);
// Reads the started program's output and errors until both end (its input left as it is).
void drainall(startedprogram &started, std::string &output, std::string &errors);

// How often the part stands in the text, without overlaps.
std::size_t occurrences(std::string_view text, std::string_view part);

// Calls `collect` (which adds to `collected` what came within the time it is given, and says
// whether anything came) until the text stands in `collected` that many times, or the time is
// up; whether it does.
bool collectuntil(const std::string &collected, std::string_view text, std::size_t times,
                  std::chrono::milliseconds limit,
                  const std::function<bool(std::chrono::milliseconds)> &collect);

// What the program says on standard error when its input ends, ending the session (status 2).
inline constexpr std::string_view inputendedmessage =
    "prisonrec: the input ended; the session is over\n";
// What a session that ended with the status prints on standard error: the line above for an
// end of input, nothing otherwise.
inline std::string errorsafter(int status) {
    return status == 2 ? std::string(inputendedmessage) : std::string();
}

// Where the build put the programs.
std::string programpath(std::string_view name = "prisonrec");

inline constexpr std::string_view testusername = "warden";
inline constexpr std::string_view testpassword = "abcd";

// The settings file of the test login, hashed once per test process, and writing it into the
// directory, mode 0600.
const std::string &testsettingstext();
void writetestsettings(const workdir &directory);

// Runs the program in the directory as it stands, with the script as its whole standard input;
// one that has not ended after the time limit is killed and reported as timed out.
outcome runasis(const workdir &directory, std::string_view script,
                const std::vector<std::string> &command = {programpath()});
// The same after writing the test login into a directory that has no settings file.
outcome runwithlogin(const workdir &directory, std::string_view script,
                     const std::vector<std::string> &command = {programpath()});

// The command that runs the program (or the named one of the build) under strace with the given
// options.
std::vector<std::string> traced(const std::vector<std::string> &options,
                                std::string_view program = "prisonrec");
// A system call of a run traced with `-o tracefile`: its name and the whole line strace wrote
// for it (with `-y`, the paths of its descriptors too).
struct tracedcall {
    std::string name;
    std::string line;
};
// The system calls of the trace in the order made; strace's own lines about signals and the
// end of a process are not calls and are left out.
std::vector<tracedcall> tracedlines(const std::string &tracefile);
// The same calls by name alone.
std::vector<std::string> tracedcalls(const std::string &tracefile);

// The command that runs the program with its file size limited to that many bytes, so that a
// write past them fails as on a full disk.
std::vector<std::string> filesizelimited(std::size_t bytes);

// What the program prints up to and including the first menu, after `startscript()`.
std::string startscreen();

// What one login attempt prints: the form, both prompts and a star for each password key.
std::string loginattempt(std::size_t stars);

// The texts of the main menu, and the bytes that clear the screen.
std::string menutext();
inline constexpr std::string_view clear = "\x1b[H\x1b[2J";
// What a screen's return to the menu prints, as does a wrong choice's: the screen cleared and the
// menu again, without the banner.
std::string menuagain();
// The end of every session that leaves by choice 6: farewell, its pause.
std::string farewelltext();

// Records for fixtures: the given fields set, every other field empty, zero bytes throughout.
records::prisoner makerecord(std::string_view id, std::string_view name = "");
std::string bytesof(const records::prisoner &record);
std::string bytesof(const std::vector<records::prisoner> &list);

} // namespace testsupport
