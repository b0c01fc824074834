// The seam through which the console reads and writes: one channel carries the operator's
// line input, key input and the program's output. The program talks through the process's
// standard input and output; tests and the fuzzer drive the same dialogue through memory. The
// key code of Enter that the channels and the console share is here too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// What a read brought: bytes, the end of input, a termination signal that arrived while the
// program was waiting, or the loss of the output that the read's echo was written to.
enum class arrival { bytes, endofinput, interrupted, outputlost };

// The code of the Enter key, as every channel gives it; a line break taken as a key is Enter too.
inline constexpr unsigned char enterkey = 13;

// The most one line of line input holds, far above every field: the rest of a longer line, up
// to its line break, is discarded, so that memory stays bounded whatever the input.
inline constexpr std::size_t linelimit = 4096;

class channel {
public:
    channel() = default;
    channel(const channel &) = delete;
    channel &operator=(const channel &) = delete;
    virtual ~channel() = default;

    // Takes in the next whole line of line input, line break included, replacing `line`: at
    // most `linelimit` bytes of it and the line break. Input that ends before a line break is
    // the end of input.
    virtual arrival takeline(std::string &line) = 0;

    // Takes the next key press that line input has not taken in, as one character code; a key
    // that sends a sequence of codes counts as one press.
    virtual arrival takekey(unsigned char &key) = 0;

    // Writes every byte, or reports false when the output can no longer be written.
    virtual bool write(std::string_view bytes) = 0;

    // Whether an operator watches the output as it comes: only then is progress shown.
    virtual bool interactive() const { return false; }

    // Called once when the session ends, after the last output, whatever ended it: writes
    // `last`, which erases what was shown for the moment only, at once (a termination signal
    // that has arrived does not hold it back), and on a terminal ends the last line.
    virtual void finish(std::string_view last) {
        if (!last.empty()) {
            write(last);
        }
    }
};

// Line and key input from one byte stream, as on a pipe or a file: line input takes whole
// lines, a key is the next byte that line input has not taken, and a line break taken as a
// key is Enter (`enterkey`).
class streamchannel : public channel {
public:
    arrival takeline(std::string &line) override;
    arrival takekey(unsigned char &key) override;

protected:
    // Appends more input to the buffer; the end of input or an interruption otherwise.
    virtual arrival fill(std::string &buffer) = 0;

    std::string buffer;
    std::size_t taken = 0;
};

// The whole input given at once, the output collected: for tests and the fuzzer.
class memorychannel final : public streamchannel {
public:
    explicit memorychannel(std::string_view given);

    bool write(std::string_view bytes) override;
    const std::string &output() const { return written; }
    // Makes every later write fail, as a closed terminal does.
    void breakoutput() { broken = true; }

protected:
    arrival fill(std::string &into) override;

private:
    std::string input;
    std::string written;
    bool broken = false;
};

// The process's standard input and output. Anywhere but on a terminal, both inputs come from
// the one byte stream, as in `streamchannel`. On a terminal (in the program's own mode) they
// come from the one stream of keys as well, but line input is edited and echoed here:
// printable characters are echoed as a line takes them in, Backspace (127 or 8) removes the
// last character, a whole UTF-8 character with the combining ones that follow it, Ctrl-U the
// whole line, each erased on the screen by the columns it took (`text::columns`; a stray byte
// takes one), Enter (13 or 10) ends it,
// Ctrl-D on an empty line is the end of input, other control characters are ignored, and an
// escape sequence is swallowed whole. Keys typed ahead wait unechoed until a read takes them.
// The last line on the screen is followed as it is written, so that it can be shown again
// when the program is continued after a stop.
class standardchannel final : public streamchannel {
public:
    standardchannel();

    arrival takeline(std::string &line) override;
    arrival takekey(unsigned char &key) override;
    bool write(std::string_view bytes) override;
    bool interactive() const override { return onterminal; }
    // On a terminal, writes `last` and ends the last line, so that the cursor is at the start of
    // a fresh one; not after a stop, until the program has shown its line again: the screen is
    // the shell's then.
    void finish(std::string_view last) override;

protected:
    arrival fill(std::string &into) override;

private:
    // The next typed byte, waiting at most `milliseconds` (forever when negative); `timedout`
    // tells when none came in time.
    arrival nextbyte(unsigned char &byte, int milliseconds, bool &timedout);
    // Swallows the rest of an escape sequence whose ESC has been taken.
    arrival swallowsequence();
    // Follows the bytes written onto the last line of the screen.
    void follow(std::string_view bytes);
    // Writes every byte, following those that reach the screen; after a stop, the last line is
    // shown again first.
    bool writeall(std::string_view bytes);
    // Writes the screen's last line again, from its start, after the program was continued.
    bool showagain();

    bool onterminal;
    std::string echo;       // echo not yet written
    std::string lastline;   // what the screen's last line shows
    std::size_t behind = 0; // how many columns the cursor stands left of the last line's end
    enum class parsing { text, escape, sequence } parsed = parsing::text;
};

} // namespace console
