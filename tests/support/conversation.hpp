// The real program on pipes, spoken to step by step: type a line, wait for what it prints,
// type the next. Lets a test play two instances against each other in a chosen order.
#pragma once

#include "support/program.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class conversation {
public:
    conversation(const workdir &directory, const std::vector<std::string> &command);
    ~conversation();
    conversation(const conversation &) = delete;
    conversation &operator=(const conversation &) = delete;

    void type(std::string_view text);
    // Collects output until the text has come `times` times in all; false on time-out.
    bool waitfor(std::string_view text, std::size_t times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(15));
    const std::string &printed() const { return collected; }
    // Ends the input, collects the rest of the output and how the program ended.
    outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(15));

private:
    bool collect(std::chrono::milliseconds limit);

    pid_t child = -1;
    int toinput = -1;
    int fromoutput = -1;
    int fromerrors = -1;
    std::string collected;
    std::string collectederrors;
};

} // namespace testsupport
