// What a test types to the program, built from the pieces of a session so that a reader sees
// where a line ends and a key is pressed. On a pipe Enter is the line break.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// A menu choice (or any number) answered at a prompt that reads a line.
std::string choose(int choice);
// A text answered at a prompt that reads a line, and the Enter after it.
std::string line(std::string_view text);
// Texts answered at prompts that read lines, one after the other.
std::string lines(std::initializer_list<std::string_view> texts);
// That many Enters alone: each an empty line.
std::string emptylines(std::size_t count);
// Single keys, each read on its own: a pause, a yes or no, a masked password.
std::string keys(std::string_view pressed);

// What a session types before its first menu choice: the test login and the key for the welcome
// pause.
std::string startscript();
// What ends a session at the menu: choice 6 and the key for the farewell's pause.
std::string endsession();

// The delete screen's pass over ID 2, from the menu: the password, the name and ID, the pause
// after the deletion, no to another, the key that leaves; then the end of the session.
std::string deletetwo();

} // namespace testsupport
