// What the tools say about input that comes from outside (a CSV file, a data file someone else
// wrote), and how each tool runs: a quoted text shows its control bytes as escapes and only a
// short prefix of a long text, so that no message works the terminal or grows with the input;
// and a tool that runs out of memory says so in one line and ends with exitfailed.
#pragma once

#include "text/text.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace admin {

// The most bytes of an outside text that a message quotes.
inline constexpr std::size_t quotedatmost = 40;

// The text in double quotes, escaped as a message quotes it (`text::escaping::quoted`: each byte
// of a control character, of a byte that is not part of well-formed UTF-8, and a backslash); a
// text longer than `quotedatmost` bytes cut at a character before them and followed by how long
// it is.
std::string inquotes(std::string_view text);

// The control characters that a field may not hold, as the check finds them and the import
// refuses them: every one (`text::iscontrol`) but a tab or a line break, which a CSV field
// carries, quoted, as text.
inline std::optional<std::string_view> controlin(std::string_view text) {
    return text::firstcontrol(text, "\t\n\r");
}
// A control character as a message names it, each of its bytes as \xHH.
std::string controlof(std::string_view character);

// Writes the line and a line break to the stream whole, zero bytes included.
void putline(std::FILE *stream, std::string_view line);

// Runs the tool's work. A standard descriptor that is closed at the start is first held by one
// that fails every read or write on it, so that no file the tool opens takes its number and gets
// what was meant for the stream. When the memory runs out, says "NAME: the memory ran out" on
// standard error and gives exitfailed.
int runtool(std::string_view name, const std::function<int()> &work);

} // namespace admin
