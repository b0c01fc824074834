// The console operations over the attached channel.
#include "console/console.hpp"

#include "console/terminal.hpp"

#include <algorithm>
#include <charconv>

namespace console {
namespace {

channel *current = nullptr;
std::string line;          // the line that line input last took in
std::size_t linetaken = 0; // how much of it has been read; the rest is pending
std::string output;        // written but not yet flushed
bool outputbroken = false;

constexpr std::string_view clearsequence = "\x1b[H\x1b[2J";
// Output is flushed at the latest when this much has gathered.
constexpr std::size_t outputlimit = 65536;

[[noreturn]] void endfor(arrival why) {
    throw sessionend{exitinputlost, why == arrival::interrupted ? receivedsignal() : 0};
}

void flush() {
    if (output.empty() || current == nullptr) {
        return;
    }
    bool written = !outputbroken && current->write(output);
    output.clear();
    if (!written) {
        outputbroken = true;
        throw sessionend{exitinputlost, receivedsignal()};
    }
}

bool pending() { return linetaken < line.size(); }

// Makes sure some line input is pending, taking in a fresh line when none is.
void needline() {
    while (!pending()) {
        flush();
        line.clear();
        linetaken = 0;
        arrival got = current->takeline(line);
        if (got != arrival::bytes) {
            endfor(got);
        }
    }
}

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void skipblanks() {
    for (;;) {
        needline();
        while (pending() && isblank(line[linetaken])) {
            ++linetaken;
        }
        if (pending()) {
            return;
        }
    }
}

} // namespace

void attach(channel &through) {
    current = &through;
    line.clear();
    linetaken = 0;
    output.clear();
    outputbroken = false;
}

void detach() {
    try {
        flush();
    } catch (const sessionend &) {
        // Nothing more can be said to an operator whose console is gone.
    }
    current = nullptr;
    line.clear();
    linetaken = 0;
}

void print(std::string_view text) {
    output.append(text);
    if (output.size() >= outputlimit) {
        flush();
    }
}

void printline(std::string_view text) {
    print(text);
    print("\n");
}

void clearscreen() {
    flush();
    print(clearsequence);
}

int getkey() {
    flush();
    unsigned char key = 0;
    arrival got = current->takekey(key);
    if (got != arrival::bytes) {
        endfor(got);
    }
    return key;
}

void flushinput() {
    line.clear();
    linetaken = 0;
}

std::string readline() {
    needline();
    std::size_t end = line.find('\n', linetaken);
    std::size_t stop = end == std::string::npos ? line.size() : end;
    std::string text = line.substr(linetaken, stop - linetaken);
    linetaken = end == std::string::npos ? line.size() : end + 1;
    return text;
}

void readline(std::span<char> field) {
    std::string text = readline();
    // A zero byte typed in the line ends the field's text, as it would for every reader.
    text.resize(std::min(text.size(), text.find('\0')));
    std::size_t kept = field.empty() ? 0 : std::min(text.size(), field.size() - 1);
    std::fill(std::copy_n(text.begin(), kept, field.begin()), field.end(), '\0');
}

std::string readword() {
    skipblanks();
    std::size_t start = linetaken;
    while (pending() && !isblank(line[linetaken])) {
        ++linetaken;
    }
    return line.substr(start, linetaken - start);
}

std::optional<int> readnumber() {
    skipblanks();
    std::size_t start = linetaken;
    bool plus = line[start] == '+';
    if (plus) {
        ++start; // from_chars takes a minus sign only
    }
    int value = 0;
    const char *first = line.data() + start;
    auto [stop, problem] = std::from_chars(first, line.data() + line.size(), value);
    if (problem == std::errc() && !(plus && *first == '-')) {
        linetaken = static_cast<std::size_t>(stop - line.data());
        return value;
    }
    flushinput();
    return std::nullopt;
}

char readchar() {
    needline();
    return line[linetaken++];
}

bool isyes(int answer) { return answer == 'Y' || answer == 'y'; }

void endsession(int status) { throw sessionend{status}; }

} // namespace console
