// Script builders for tests.
#include "support/script.hpp"

#include "support/program.hpp"

namespace testsupport {

// Builds the program's input from small pieces: an answer to a line prompt ends in a line break, a
// single key does not. Longer scripts join these in the order the session reads them.
std::string choose(int choice) { return line(std::to_string(choice)); }

std::string line(std::string_view text) { return std::string(text) + "\n"; }

std::string lines(std::initializer_list<std::string_view> texts) {
    std::string typed;
    for (std::string_view text : texts) {
        typed += line(text);
    }
    return typed;
}

std::string emptylines(std::size_t count) { return std::string(count, '\n'); }

std::string keys(std::string_view pressed) { return std::string(pressed); }

std::string startscript() { return line(testusername) + line(testpassword) + keys("x"); }

std::string endsession() { return choose(6) + keys("z"); }

std::string deletetwo() {
    // Gives "5\nabcdname\n2\nkn\nk6\nz"; the password is read as keys here, so no Enter follows
    // it.
    return choose(5) + keys(testpassword) + lines({"name", "2"}) + keys("k") + line("n") +
           keys("k") + endsession();
}

} // namespace testsupport
