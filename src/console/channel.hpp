// The seam through which the console reads and writes: one channel carries the operator's
// line input, key input and the program's output. The program talks through the process's
// standard input and output; tests and the fuzzer drive the same dialogue through memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// What a read brought: bytes, the end of input, or a termination signal that arrived while
// the program was waiting.
enum class arrival { bytes, endofinput, interrupted };

class channel {
public:
    channel() = default;
    channel(const channel &) = delete;
    channel &operator=(const channel &) = delete;
    virtual ~channel() = default;

    // Takes in the next whole line of line input, line break included; input that ends before
    // a line break is the end of input.
    virtual arrival takeline(std::string &line) = 0;

    // Takes the next key press that line input has not taken in, as one character code; a key
    // that sends a sequence of codes counts as one press.
    virtual arrival takekey(unsigned char &key) = 0;

    // Writes every byte, or reports false when the output can no longer be written.
    virtual bool write(std::string_view bytes) = 0;
};

// Line and key input from one byte stream, as on a pipe or a file: line input takes whole
// lines, a key is the next byte that line input has not taken, and a line break taken as a
// key is Enter (13).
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
    explicit memorychannel(std::string_view input);

    bool write(std::string_view bytes) override;
    const std::string &output() const { return written; }
    // Makes every later write fail, as a closed terminal does.
    void breakoutput() { broken = true; }

protected:
    arrival fill(std::string &buffer) override;

private:
    std::string input;
    std::string written;
    bool broken = false;
};

// The process's standard input and output. On a terminal, line input is the terminal's own
// canonical, echoed line editing, and a key is read in raw mode for that one read; anywhere
// else both come from the one byte stream.
class standardchannel final : public streamchannel {
public:
    standardchannel();

    arrival takekey(unsigned char &key) override;
    bool write(std::string_view bytes) override;

protected:
    arrival fill(std::string &buffer) override;

private:
    bool interactive;
};

} // namespace console
