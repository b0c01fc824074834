// The console operations over the attached channel.
#include "console/console.hpp"

#include "commandline/exitstatus.hpp"
#include "console/terminal.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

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

constexpr const char *inputended = "the input ended";
constexpr const char *outputlost = "the output can no longer be written";

using clock = std::chrono::steady_clock;
constexpr auto progressdelay = std::chrono::milliseconds(500);
constexpr auto progressinterval = std::chrono::milliseconds(100);
clock::time_point operationstart; // the operator's last input
clock::time_point progressdrawn;
std::size_t progresswidth = 0; // the progress text on the screen, or 0

[[noreturn]] void endfor(arrival why) {
    switch (why) {
    case arrival::interrupted:
        throw sessionend{commandline::exitfailed, receivedsignal()};
    case arrival::outputlost: {
        // An echo cut short by a termination signal ends the session by the signal, as a flush.
        outputbroken = true;
        int signal = receivedsignal();
        throw sessionend{commandline::exitfailed, signal, signal == 0 ? outputlost : ""};
    }
    default:
        throw sessionend{commandline::exitfailed, 0, inputended};
    }
}

// Writes without throwing; a failure is remembered for the next flush.
void writequietly(std::string_view bytes) {
    if (!outputbroken && !current->write(bytes)) {
        outputbroken = true;
    }
}

void hideprogress() {
    if (progresswidth == 0) {
        return;
    }
    std::string back(progresswidth, '\b');
    writequietly(back + std::string(progresswidth, ' ') + back);
    progresswidth = 0;
}

void flush() {
    if (current == nullptr) {
        return;
    }
    hideprogress();
    if (output.empty() && !outputbroken) {
        return;
    }
    bool written = !outputbroken && current->write(output);
    output.clear();
    if (!written) {
        outputbroken = true;
        int signal = receivedsignal();
        throw sessionend{commandline::exitfailed, signal, signal == 0 ? outputlost : ""};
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
        operationstart = clock::now();
    }
}

// The rest of the current line, or of a fresh one, without its line break, which is taken too;
// valid until line input is flushed or takes in another line.
std::string_view takerest() {
    needline();
    std::size_t end = line.find('\n', linetaken);
    std::size_t stop = end == std::string::npos ? line.size() : end;
    std::string_view rest(line.data() + linetaken, stop - linetaken);
    linetaken = end == std::string::npos ? line.size() : end + 1;
    return rest;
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
    progresswidth = 0;
    operationstart = clock::now();
}

void detach() {
    try {
        flush();
    } catch (const sessionend &) {
        // Nothing more can be said to an operator whose console is gone.
    }
    if (!outputbroken) {
        current->finish();
    }
    current = nullptr;
    flushinput();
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
    operationstart = clock::now();
    return key;
}

void flushinput() {
    explicit_bzero(line.data(), line.size()); // it may have held a secret
    line.clear();
    linetaken = 0;
}

std::string readline() { return std::string(takerest()); }

void readline(std::span<char> field) { storetext(field, takerest()); }

void storetext(std::span<char> field, std::string_view text) {
    // A zero byte in the text ends the field's text, as it would for every reader.
    text = text.substr(0, text.find('\0'));
    std::string_view kept = cutatcharacter(text, field.empty() ? 0 : field.size() - 1);
    std::fill(std::ranges::copy(kept, field.begin()).out, field.end(), '\0');
}

std::string_view cutatcharacter(std::string_view text, std::size_t most) {
    if (text.size() <= most) {
        return text;
    }
    auto follows = [text](std::size_t at) {
        return iscontinuation(static_cast<unsigned char>(text[at]));
    };
    // The lead byte before the cut, when the cut falls after it and inside its character.
    std::size_t lead = most;
    while (lead > 0 && most - lead < 3 && follows(lead)) {
        --lead;
    }
    if (lead == most || !follows(most)) {
        return text.substr(0, most);
    }
    std::size_t length = sequencelength(static_cast<unsigned char>(text[lead]));
    // A character that ends before the cut is whole; the bytes after it are strays.
    if (length == 1 || lead + length <= most || lead + length > text.size()) {
        return text.substr(0, most);
    }
    for (std::size_t at = lead + 1; at < lead + length; ++at) {
        if (!follows(at)) {
            return text.substr(0, most);
        }
    }
    return text.substr(0, lead);
}

secret::~secret() { explicit_bzero(keys.data(), keys.size()); }

void secret::readmasked(std::size_t most, bool enterends) {
    most = std::min(most, keys.size());
    while (length < most) {
        int key = getkey();
        if (enterends && key == enterkey) {
            return;
        }
        keys[length++] = static_cast<char>(key);
        print("*");
    }
}

void secret::readline() {
    std::string_view typed = takerest();
    length = std::min(typed.size(), keys.size());
    std::copy_n(typed.begin(), length, keys.begin());
    flushinput();
}

bool progressdue() {
    if (current == nullptr || !current->interactive()) {
        return false;
    }
    clock::time_point now = clock::now();
    return now - operationstart >= progressdelay && now - progressdrawn >= progressinterval;
}

void showprogress(unsigned long long done, unsigned long long total) {
    if (current == nullptr || total == 0) {
        return;
    }
    hideprogress();
    if (!output.empty()) {
        writequietly(output);
        output.clear();
    }
    unsigned long long percent = std::min(done, total) * 100 / total;
    std::string text = "  [" + std::to_string(percent) + "% DONE]";
    writequietly(text);
    progresswidth = text.size();
    progressdrawn = clock::now();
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
