// A program, or a function in a child process, run on a new pseudo-terminal: what only a
// terminal shows (echo, Enter as 13, arrow keys, the terminal's modes) is seen from here.
#pragma once

#include "support/program.hpp"

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class pseudoterminal {
public:
    // Runs the command in the directory, the terminal its standard streams.
    pseudoterminal(const workdir &directory, const std::vector<std::string> &command);
    // Runs the function in a child process on the terminal; its result is the exit status.
    explicit pseudoterminal(const std::function<int()> &body);
    ~pseudoterminal();
    pseudoterminal(const pseudoterminal &) = delete;
    pseudoterminal &operator=(const pseudoterminal &) = delete;

    void type(std::string_view keys);
    // Collects output until the text has come `times` times in all; false on time-out.
    bool waitfor(std::string_view text, std::size_t times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the terminal is in raw mode (or back out of it); false on time-out.
    bool waitforraw(bool raw, std::chrono::milliseconds limit = std::chrono::seconds(10));
    const std::string &output() const { return collected; }
    termios settings() const;
    pid_t pid() const { return child; }
    // The terminal's foreground process group: the job a shell would continue.
    pid_t foreground() const;
    // Collects output until the child ends, and how it ended.
    outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    bool collect(std::chrono::milliseconds limit);

    int master = -1;
    pid_t child = -1;
    std::string collected;
};

// Logs in with the test login (the directory needs `writetestsettings`) and answers the welcome
// pause, each step typed once the program waits for it; false when the menu has not come in time.
bool logintomenu(pseudoterminal &terminal);

} // namespace testsupport
