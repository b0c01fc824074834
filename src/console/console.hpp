// The console operations that every screen uses to talk to the operator.
//
// Two input sources: line input, taken in one whole line at a time, whose unread rest stays
// pending until it is read or flushed; and key input, one key press at a time without echo,
// which never sees what line input has taken in. Output is buffered and flushed before every
// read and before the screen is cleared, so nothing is held back while the operator types.
//
// Escape sequences written by the console (and only here):
//   ESC [ H    cursor to the top left corner      (clearscreen)
//   ESC [ 2 J  clear the whole window             (clearscreen)
// Escape sequences read by the console: ESC [ ... final byte and ESC O x, each reported by
// `getkey` as one key press with the code of ESC (27).
//
// Every end of the session passes through `sessionend`: input that ends, output that fails,
// a termination signal, and the program's own ends (`endsession`). It unwinds to the top,
// where open files are closed by their owners and the terminal is restored.
#pragma once

#include "console/channel.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace console {

// Exit statuses of the program.
inline constexpr int exitfinished = 0;    // the operator's own end, or the program's refusal
inline constexpr int exitstartfailed = 1; // the program could not start
inline constexpr int exitinputlost = 2;   // input ended, or output could no longer be written

struct sessionend {
    int status;
    int signal = 0; // the termination signal that ended the session, or 0
};

// All operations go through this channel until `detach`.
void attach(channel &through);
// Flushes what is left of the output, never throwing, and forgets the channel and any
// pending input.
void detach();

void print(std::string_view text);
void printline(std::string_view text);
void clearscreen();

// The next key press; Enter is 13.
int getkey();
// Discards the rest of the line that line input last took in; never waits.
void flushinput();

// Reads the rest of the current line (or a fresh one) through its line break and stores at
// most width-1 characters of it (up to any zero byte in it) in the field, followed by zero
// bytes to the field's end.
void readline(std::span<char> field);
// The same line, whole, without its line break.
std::string readline();
// Skips blanks, tabs and line breaks, then returns the word up to the next one of them, which
// stays pending.
std::string readword();
// Skips blanks, tabs and line breaks, then reads an optionally signed decimal int; the rest
// of the line stays pending. No number (or one too large for an int): nothing, and the rest of
// that line is discarded.
std::optional<int> readnumber();
// The next character of line input, the line break included.
char readchar();

// The answer rule of every (Y/N) question: "Y" or "y" is yes, anything else is no.
bool isyes(int answer);

// Ends the session with the given exit status.
[[noreturn]] void endsession(int status);

} // namespace console
