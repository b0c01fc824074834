// The console operations over the attached channel.
#include "console/console.hpp"

#include "commandline/exitstatus.hpp"
#include "console/state.hpp"
#include "console/terminal.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace console {

consolestate state;

namespace {

sessionstate &now = state.session;

constexpr std::string_view clearsequence = "\x1b[H\x1b[2J";
// Output is flushed at the latest when this much has gathered.
constexpr std::size_t outputlimit = 65536;

constexpr const char *inputended = "the input ended";
constexpr const char *outputlost = "the output can no longer be written";

using clock = std::chrono::steady_clock;
constexpr auto progressdelay = std::chrono::milliseconds(500);
constexpr auto progressinterval = std::chrono::milliseconds(100);

// The one reset of the session's state, at its start and at its end; the line may have held a
// secret, so it is wiped first.
void resetsession(channel *through) {
    explicit_bzero(now.line.data(), now.line.size());
    explicit_bzero(now.output.data(), now.output.size());
    now = sessionstate{};
    now.current = through;
    now.operationstart = clock::now();
}

// Ends the session where a read or a write arrived at no byte: by a signal, lost output or the
// end of input.
[[noreturn]] void endsessionat(arrival why) {
    switch (why) {
    case arrival::interrupted:
        throw sessionend{commandline::exitfailed, receivedsignal()};
    case arrival::outputlost: {
        // An echo cut short by a termination signal ends the session by the signal, as a flush.
        now.outputbroken = true;
        int signal = receivedsignal();
        throw sessionend{commandline::exitfailed, signal, signal == 0 ? outputlost : ""};
    }
    default:
        throw sessionend{commandline::exitfailed, 0, inputended};
    }
}

// Writes without throwing; a failure is remembered for the next flush. Whether it was written.
bool writequietly(std::string_view bytes) {
    if (!now.outputbroken && !now.current->write(bytes)) {
        now.outputbroken = true;
    }
    return !now.outputbroken;
}

// What rubs out a progress text of that width, the cursor left where the text began.
std::string eraser(std::size_t width) {
    std::string back(width, '\b');
    return back + std::string(width, ' ') + back;
}

// Erases the progress text; one that could not be erased stays noted, for the session's end.
void hideprogress() {
    if (now.progresswidth != 0 &&
        writequietly(eraser(static_cast<std::size_t>(now.progresswidth)))) {
        now.progresswidth = 0;
    }
}

void flush() {
    if (now.current == nullptr) {
        return;
    }
    hideprogress();
    if (now.output.empty() && !now.outputbroken) {
        return;
    }
    bool written = !now.outputbroken && now.current->write(now.output);
    now.output.clear();
    if (!written) {
        now.outputbroken = true;
        int signal = receivedsignal();
        throw sessionend{commandline::exitfailed, signal, signal == 0 ? outputlost : ""};
    }
}

bool pending() { return now.linetaken < now.line.size(); }

// Makes sure some line input is pending, taking in a fresh line when none is.
void needline() {
    while (!pending()) {
        flush();
        now.line.clear();
        now.linetaken = 0;
        arrival got = now.current->takeline(now.line);
        if (got != arrival::bytes) {
            endsessionat(got);
        }
        now.operationstart = clock::now();
    }
}

// The rest of the current line, or of a fresh one, without its line break, which is taken too;
// valid until line input is flushed or takes in another line.
std::string_view takerest() {
    needline();
    std::size_t end = now.line.find('\n', now.linetaken);
    std::size_t stop = end == std::string::npos ? now.line.size() : end;
    std::string_view rest(now.line.data() + now.linetaken, stop - now.linetaken);
    now.linetaken = end == std::string::npos ? now.line.size() : end + 1;
    return rest;
}

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void skipblanks() {
    for (;;) {
        needline();
        while (pending() && isblank(now.line[now.linetaken])) {
            ++now.linetaken;
        }
        if (pending()) {
            return;
        }
    }
}

} // namespace

void attach(channel &through) { resetsession(&through); }

void detach() {
    try {
        flush();
    } catch (const sessionend &) {
        // Nothing more can be said to an operator whose console is gone.
    }
    // Whatever ended the session, a progress text still shown goes, and the cursor goes to a
    // fresh line: a share done left on the screen reads as an operation cut short.
    now.current->finish(eraser(static_cast<std::size_t>(now.progresswidth)));
    resetsession(nullptr);
}

void print(std::string_view text) {
    now.output.append(text);
    if (now.output.size() >= outputlimit) {
        flush();
    }
}

void printstored(std::string_view text) {
    if (now.current != nullptr && now.current->interactive()) {
        print(text::escape(text, text::escaping::shown));
    } else {
        print(text);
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
    arrival got = now.current->takekey(key);
    if (got != arrival::bytes) {
        endsessionat(got);
    }
    now.operationstart = clock::now();
    return key;
}

void flushinput() {
    explicit_bzero(now.line.data(), now.line.size()); // it may have held a secret
    now.line.clear();
    now.linetaken = 0;
}

std::string readline() { return std::string(takerest()); }

void readline(std::span<char> field) { text::storetext(field, takerest()); }

secret::~secret() { explicit_bzero(keys.data(), keys.size()); }

void secret::readmasked(std::size_t most, bool enterends) {
    most = std::min(most, keys.size());
    // On a terminal a key is a character, the bytes of one UTF-8 character one key press;
    // anywhere else a key is a byte.
    bool bycharacter = now.current->interactive();
    while (length < most) {
        int key = getkey();
        if (enterends && key == enterkey) {
            return;
        }
        keys[length++] = static_cast<char>(key);
        if (!bycharacter || !text::iscontinuation(static_cast<unsigned char>(key))) {
            print("*");
        }
    }
}

void secret::readline() {
    std::string_view typed = takerest();
    length = std::min(typed.size(), keys.size());
    std::copy_n(typed.begin(), length, keys.begin());
    flushinput();
}

bool progressdue() {
    if (now.current == nullptr || !now.current->interactive()) {
        return false;
    }
    clock::time_point at = clock::now();
    return at - now.operationstart >= progressdelay && at - now.progressdrawn >= progressinterval;
}

void endifsignalled() {
    if (int signal = takensignal(); signal != 0) {
        throw sessionend{commandline::exitfailed, signal};
    }
}

void waitfor(std::chrono::milliseconds span) {
    flush();
    constexpr std::chrono::milliseconds slice{100};
    for (clock::time_point until = clock::now() + span; clock::now() < until;) {
        endifsignalled();
        std::this_thread::sleep_for(std::min<clock::duration>(slice, until - clock::now()));
    }
    endifsignalled();
}

void showprogress(unsigned long long done, unsigned long long total) {
    if (now.current == nullptr || total == 0) {
        return;
    }
    hideprogress();
    if (!now.output.empty()) {
        writequietly(now.output);
        now.output.clear();
    }
    unsigned long long percent = std::min(done, total) * 100 / total;
    std::string shown = "  [" + std::to_string(percent) + "% DONE]";
    if (now.progresswidth == 0 && writequietly(shown)) {
        now.progresswidth = static_cast<std::sig_atomic_t>(shown.size());
    }
    now.progressdrawn = clock::now();
}

std::string readword() {
    skipblanks();
    std::size_t start = now.linetaken;
    while (pending() && !isblank(now.line[now.linetaken])) {
        ++now.linetaken;
    }
    return now.line.substr(start, now.linetaken - start);
}

std::optional<int> readnumber() {
    skipblanks();
    std::size_t start = now.linetaken;
    bool plus = now.line[start] == '+';
    if (plus) {
        ++start; // from_chars takes a minus sign only
    }
    int value = 0;
    const char *first = now.line.data() + start;
    auto [stop, problem] = std::from_chars(first, now.line.data() + now.line.size(), value);
    if (problem == std::errc() && !(plus && *first == '-')) {
        now.linetaken = static_cast<std::size_t>(stop - now.line.data());
        return value;
    }
    flushinput();
    return std::nullopt;
}

char readchar() {
    needline();
    return now.line[now.linetaken++];
}

bool isyes(int answer) { return answer == 'Y' || answer == 'y'; }

void endsession(int status) { throw sessionend{status}; }

} // namespace console
