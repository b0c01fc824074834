// The channels behind the console: memory for tests, the standard streams for the program.
#include "console/channel.hpp"

#include "console/state.hpp"
#include "console/terminal.hpp"
#include "text/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace console {
namespace {

constexpr unsigned char linefeed = 10;
constexpr unsigned char backspace = 8;
constexpr unsigned char erasekey = 127;
constexpr unsigned char killline = 21; // Ctrl-U
constexpr unsigned char endkey = 4;    // Ctrl-D
constexpr unsigned char escape = 27;
constexpr std::size_t chunk = 65536;
// How long the rest of an escape sequence may take to arrive after each of its bytes.
constexpr int sequencemilliseconds = 50;
// How many bytes at the text's end one Backspace takes: the last character, and when that one
// takes no column (a combining character), the ones before it up to the one it is combined with.
std::size_t lastglyph(std::string_view text) {
    std::size_t taken = 0;
    while (taken < text.size()) {
        std::string_view rest = text.substr(0, text.size() - taken);
        std::size_t length = text::lastcharacter(rest);
        taken += length;
        if (text::columns(rest.substr(rest.size() - length)) > 0) {
            break;
        }
    }
    return taken;
}

// Removes the glyph at the line's end, and appends to the echo what erases it from the screen:
// back over its columns, blanks over them, and back again.
void rubout(std::string &line, std::string &echo) {
    std::size_t length = lastglyph(line);
    std::size_t width = text::columns(std::string_view(line).substr(line.size() - length));
    line.resize(line.size() - length);
    echo.append(width, '\b');
    echo.append(width, ' ');
    echo.append(width, '\b');
}

// Takes a C1 or bidi control that the byte just added completes off the line's end, and off the
// echo where it is still there: like C0 controls, it is no printable character of a line, and
// echoed it would work the terminal or turn the line around.
void dropcontrol(std::string &line, std::string &echo) {
    std::size_t length = text::lastcharacter(line);
    std::string_view last = std::string_view(line).substr(line.size() - length);
    if (length < 2 || !text::iscontrol(last)) {
        return;
    }
    if (std::string_view(echo).ends_with(last)) {
        echo.resize(echo.size() - length);
    }
    line.resize(line.size() - length);
}

// Removes characters from the text's end until they took that many columns.
void dropcolumns(std::string &text, std::size_t count) {
    while (count > 0 && !text.empty()) {
        std::size_t length = text::lastcharacter(text);
        std::size_t width = text::columns(std::string_view(text).substr(text.size() - length));
        text.resize(text.size() - length);
        count -= std::min(count, width);
    }
}

// Empties a buffer of input, which may have held a secret's keys.
void wipe(std::string &buffer) {
    explicit_bzero(buffer.data(), buffer.size());
    buffer.clear();
}

// Discards the stream's consumed bytes once they are all consumed.
void compact(std::string &buffer, std::size_t &taken) {
    if (taken == buffer.size()) {
        wipe(buffer);
        taken = 0;
    }
}

} // namespace

arrival streamchannel::takeline(std::string &line) {
    line.clear();
    for (;;) {
        std::size_t linebreak = buffer.find('\n', taken);
        std::size_t end = linebreak == std::string::npos ? buffer.size() : linebreak;
        if (line.size() < linelimit) {
            line.append(buffer, taken, std::min(end - taken, linelimit - line.size()));
        }
        if (linebreak != std::string::npos) {
            line.push_back('\n');
            taken = linebreak + 1;
            compact(buffer, taken);
            return arrival::bytes;
        }
        wipe(buffer);
        taken = 0;
        // Input that ends inside a line ends there: a line never typed to its end is never
        // taken as typed, so no half-entered text is ever stored.
        arrival more = fill(buffer);
        if (more != arrival::bytes) {
            return more;
        }
    }
}

arrival streamchannel::takekey(unsigned char &key) {
    while (taken == buffer.size()) {
        wipe(buffer);
        taken = 0;
        arrival more = fill(buffer);
        if (more != arrival::bytes) {
            return more;
        }
    }
    key = static_cast<unsigned char>(buffer[taken++]);
    if (key == linefeed) {
        key = enterkey;
    }
    compact(buffer, taken);
    return arrival::bytes;
}

memorychannel::memorychannel(std::string_view given) : input(given) {}

bool memorychannel::write(std::string_view bytes) {
    if (broken) {
        return false;
    }
    written.append(bytes);
    return true;
}

arrival memorychannel::fill(std::string &into) {
    if (input.empty()) {
        return arrival::endofinput;
    }
    into.append(input);
    input.clear();
    return arrival::bytes;
}

standardchannel::standardchannel() : onterminal(isterminal()) {}

arrival standardchannel::fill(std::string &into) {
    char bytes[chunk];
    for (;;) {
        switch (waitforinput(STDIN_FILENO, -1)) {
        case waitresult::interrupted:
            return arrival::interrupted;
        case waitresult::continued:
            continue;
        default:
            break;
        }
        ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count > 0) {
            into.append(bytes, static_cast<std::size_t>(count));
            explicit_bzero(bytes, static_cast<std::size_t>(count));
            return arrival::bytes;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return arrival::endofinput;
    }
}

arrival standardchannel::nextbyte(unsigned char &byte, int milliseconds, bool &timedout) {
    timedout = false;
    while (taken == buffer.size()) {
        if (!echo.empty()) {
            bool echoed = write(echo);
            echo.clear();
            if (!echoed) {
                return arrival::outputlost;
            }
        }
        wipe(buffer);
        taken = 0;
        switch (waitforinput(STDIN_FILENO, milliseconds)) {
        case waitresult::interrupted:
            return arrival::interrupted;
        case waitresult::timedout:
            timedout = true;
            return arrival::bytes;
        case waitresult::continued:
            // Back from a stop: the screen is the shell's; show the operator where they were. A
            // failure here is met again by the next write.
            showagain();
            continue;
        case waitresult::ready:
            break;
        }
        char bytes[linelimit];
        ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count > 0) {
            buffer.assign(bytes, static_cast<std::size_t>(count));
            explicit_bzero(bytes, static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return arrival::endofinput;
        }
    }
    byte = static_cast<unsigned char>(buffer[taken++]);
    return arrival::bytes;
}

arrival standardchannel::swallowsequence() {
    // ESC alone, ESC and one more key (Alt+key), ESC O x, or ESC [ parameters final byte; each
    // byte may come a little after the one before, as over a slow link.
    unsigned char next = 0;
    bool timedout = false;
    arrival got = nextbyte(next, sequencemilliseconds, timedout);
    if (got != arrival::bytes || timedout) {
        return got;
    }
    if (next == 'O') {
        return nextbyte(next, sequencemilliseconds, timedout);
    }
    if (next != '[') {
        return got;
    }
    do {
        got = nextbyte(next, sequencemilliseconds, timedout);
    } while (got == arrival::bytes && !timedout && (next < 0x40 || next > 0x7e));
    return got;
}

arrival standardchannel::takekey(unsigned char &key) {
    if (!onterminal) {
        return streamchannel::takekey(key);
    }
    bool timedout = false;
    arrival got = nextbyte(key, -1, timedout);
    if (got == arrival::bytes && key == escape) {
        got = swallowsequence();
    }
    if (key == linefeed) {
        key = enterkey;
    }
    return got;
}

arrival standardchannel::takeline(std::string &line) {
    if (!onterminal) {
        return streamchannel::takeline(line);
    }
    line.clear();
    for (;;) {
        unsigned char byte = 0;
        bool timedout = false;
        arrival got = nextbyte(byte, -1, timedout);
        if (got != arrival::bytes) {
            return got;
        }
        switch (byte) {
        case enterkey:
        case linefeed: {
            echo.push_back('\n');
            line.push_back('\n');
            bool echoed = write(echo);
            echo.clear();
            return echoed ? arrival::bytes : arrival::outputlost;
        }
        case erasekey:
        case backspace:
            if (!line.empty()) {
                rubout(line, echo);
            }
            break;
        case killline:
            while (!line.empty()) {
                rubout(line, echo);
            }
            break;
        case endkey:
            if (line.empty()) {
                return arrival::endofinput;
            }
            break;
        case escape:
            got = swallowsequence();
            if (got != arrival::bytes) {
                return got;
            }
            break;
        default:
            // Beyond the limit the rest of the line is discarded unseen, as on a pipe.
            if (byte >= ' ' && line.size() < linelimit) {
                line.push_back(static_cast<char>(byte));
                echo.push_back(static_cast<char>(byte));
                dropcontrol(line, echo);
            }
            break;
        }
    }
}

void standardchannel::follow(std::string_view bytes) {
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        switch (parsed) {
        case parsing::text:
            // The cursor moves back over the line by BS; what is written there overwrites it.
            if (byte == '\n' || byte == '\r') {
                lastline.clear();
                behind = 0;
            } else if (byte == '\b') {
                // Counted here, bounded where used: at the line's start BS stays put. No line
                // takes more than two columns a byte.
                if (behind < 2 * lastline.size()) {
                    ++behind;
                }
            } else if (byte == escape) {
                parsed = parsing::escape;
            } else if (lastline.size() < linelimit) {
                if (behind > 0 && !text::iscontinuation(byte)) {
                    dropcolumns(lastline, behind);
                    behind = 0;
                }
                lastline.push_back(c);
            }
            break;
        case parsing::escape:
            parsed = byte == '[' ? parsing::sequence : parsing::text;
            break;
        case parsing::sequence:
            if (byte >= 0x40 && byte <= 0x7e) {
                parsed = parsing::text;
                lastline.clear(); // the only sequences written move to the top or clear
                behind = 0;
            }
            break;
        }
    }
}

namespace {

// One write of a start of the bytes; `count` is how many went out, 0 when the call is to be made
// again. False when the output can no longer be written.
bool writesome(std::string_view bytes, std::size_t &count) {
    count = 0;
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    count = static_cast<std::size_t>(written);
    return true;
}

} // namespace

bool standardchannel::writeall(std::string_view bytes) {
    while (!bytes.empty()) {
        switch (waitforoutput(STDOUT_FILENO)) {
        case waitresult::interrupted:
            return false;
        case waitresult::continued:
            if (!showagain()) {
                return false;
            }
            continue;
        default:
            break;
        }
        std::size_t count = 0;
        if (!writesome(bytes, count)) {
            return false;
        }
        // Only what has reached the screen is on its last line.
        if (onterminal) {
            follow(bytes.substr(0, count));
        }
        bytes.remove_prefix(count);
    }
    return true;
}

bool standardchannel::showagain() {
    const std::string shown =
        lastline + std::string(std::min(behind, text::columns(lastline)), '\b');
    std::string_view rest = shown;
    while (!rest.empty()) {
        switch (waitforoutput(STDOUT_FILENO)) {
        case waitresult::interrupted:
            return false;
        case waitresult::continued:
            rest = shown; // stopped again: the shell has had the screen since
            continue;
        default:
            break;
        }
        std::size_t count = 0;
        if (!writesome(rest, count)) {
            return false;
        }
        rest.remove_prefix(count);
    }
    return true;
}

bool standardchannel::write(std::string_view bytes) { return writeall(bytes); }

void standardchannel::finish(std::string_view last) {
    if (!onterminal || state.terminal.modetaken != 0 || state.terminal.wascontinued != 0) {
        return;
    }
    // Directly, not through the wait: a termination signal may be what ends the session. A
    // write that fails is the end of the output; nothing is left to tell.
    auto writenow = [this](std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            follow(bytes.substr(0, static_cast<std::size_t>(count)));
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    };
    writenow(last);
    if (text::columns(lastline) > behind) {
        writenow("\n");
    }
}

} // namespace console
