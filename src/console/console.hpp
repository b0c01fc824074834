// The console operations that every screen uses to talk to the operator.
//
// Two input sources: line input, taken in one whole line at a time, whose unread rest stays
// pending until it is read or flushed; and key input, one key press at a time without echo,
// which never sees what line input has taken in. Output is buffered and flushed before every
// read and before the screen is cleared, so nothing is held back while the operator types.
//
// On a terminal the console owns it for the whole session (see terminal.hpp): it echoes and
// edits line input itself, shows masked entry as one "*" per key (a key is a character there,
// a byte anywhere else), shows the progress of a long
// scan on the line where the cursor is and erases it again, and leaves the cursor at the start
// of a fresh line when the session ends. Nothing of this is written anywhere else.
//
// Escape sequences written by the console (and only here):
//   ESC [ H    cursor to the top left corner      (clearscreen)
//   ESC [ 2 J  clear the whole window             (clearscreen)
// The echo, its erasing and the progress use only printable bytes, BS (8), CR and LF.
// Escape sequences read by the console, on a terminal: ESC [ parameters final byte (arrow and
// function keys), ESC O x (the same keys in the terminal's other keypad mode), ESC followed by
// one more key (Alt+key), and ESC alone; each byte of a sequence is awaited at most 50 ms after
// the one before. Each is one key press with the code of ESC (27) at `getkey`, and is swallowed
// whole, never echoed nor stored, at a line prompt.
//
// Every end of the session passes through `sessionend`: input that ends, output that fails,
// a termination signal, and the program's own ends (`endsession`). It unwinds to the top,
// where open files are closed by their owners and the terminal is restored.
#pragma once

#include "console/channel.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace console {

struct sessionend {
    int status;
    int signal = 0;       // the termination signal that ended the session, or 0
    std::string reason{}; // why input or output was lost, for standard error; or empty
};

// All operations go through this channel until `detach`.
void attach(channel &through);
// Flushes what is left of the output, never throwing; on a terminal erases the progress and
// ends the last line, whatever ended the session; forgets the channel and any pending input.
void detach();

void print(std::string_view text);
void printline(std::string_view text);
// Prints a text that was read from a file rather than written by the program: on a terminal with
// its control characters escaped (`text::escaping::shown`: C0 and DEL in caret notation, C1 and
// bidi controls as <U+XXXX>), so that no stored byte can retitle, recolour or redraw the
// operator's screen or turn the text around it; anywhere else byte for byte, as `print`.
void printstored(std::string_view text);
void clearscreen();

// The next key press; Enter is `enterkey` (13).
int getkey();
// Discards the rest of the line that line input last took in, wiping it; never waits.
void flushinput();

// Reads the rest of the current line (or a fresh one) through its line break and stores it in
// the field by `text::storetext`.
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

// Keys typed as a secret, held in one place and wiped when it goes. The console's input buffers
// they pass through are wiped as they are emptied; copies beyond the program's reach, in the
// kernel or in memory a growing buffer left behind, are not.
class secret {
public:
    static constexpr std::size_t capacity = 64;
    secret() = default;
    ~secret();
    secret(const secret &) = delete;
    secret &operator=(const secret &) = delete;

    // Masked entry: reads keys with `getkey`, answering each stored key with "*" and never
    // showing the key, until `most` keys (at most `capacity`) are stored or, where `enterends`,
    // Enter comes, which is neither stored nor answered.
    void readmasked(std::size_t most, bool enterends);
    // The rest of the current line of line input, or a fresh one, without its line break: a
    // secret given on a pipe.
    void readline();
    std::string_view text() const { return {keys.data(), length}; }

private:
    std::array<char, capacity> keys{};
    std::size_t length = 0;
};

// Progress of a long operation, on a terminal only. Due once the operation has run for half
// a second since the operator's last input, and then at most ten times a second; shown as one
// short text on the cursor's line, and erased before anything else is written or read, and at
// every end of the session, a stop too.
bool progressdue();
void showprogress(unsigned long long done, unsigned long long total);

// Ends the session by a termination signal that has arrived, without waiting for it to be let in
// at the next read or write: called between the blocks of a long scan that only reads, so that
// Ctrl-C ends a search or the list at once. Never within a change, which is carried through.
void endifsignalled();
// Shows what is printed and waits that long, ended at once by a termination signal as
// `endifsignalled` ends a scan; the keys typed meanwhile stay for the next read.
void waitfor(std::chrono::milliseconds span);

// The answer rule of every (Y/N) question: "Y" or "y" is yes, anything else is no.
bool isyes(int answer);

// Ends the session with the given exit status.
[[noreturn]] void endsession(int status);

} // namespace console
