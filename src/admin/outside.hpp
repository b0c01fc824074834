// What the tools say about input that comes from outside (a CSV file, a data file someone else
// wrote), and how each tool runs: a quoted text shows its control bytes as escapes and only a
// short prefix of a long text, so that no message works the terminal or grows with the input;
// and a tool that runs out of memory says so in one line and ends with exitfailed.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace admin {

// The most bytes of an outside text that a message quotes.
inline constexpr std::size_t quotedatmost = 40;

// The text in double quotes, each C0 control byte, DEL, C1 control and byte that is not part of
// well-formed UTF-8 written as \xHH; a text longer than `quotedatmost` bytes cut at a character
// before them and followed by how long it is.
std::string inquotes(std::string_view text);

// The first control character of the text that would work a terminal, if any: a C0 control byte
// but a tab or a line break (which a CSV field carries, quoted, as text) or DEL.
std::optional<char> controlin(std::string_view text);
// The byte as a message shows it: \xHH.
std::string escapedbyte(char byte);

// Writes the line and a line break to the stream whole, zero bytes included.
void putline(std::FILE *stream, std::string_view line);

// Runs the tool's work. A standard descriptor that is closed at the start is first held by one
// that fails every read or write on it, so that no file the tool opens takes its number and gets
// what was meant for the stream. When the memory runs out, says "NAME: the memory ran out" on
// standard error and gives exitfailed.
int runtool(std::string_view name, const std::function<int()> &work);

} // namespace admin
