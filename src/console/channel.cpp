// The channels behind the console: memory for tests, the standard streams for the program.
#include "console/channel.hpp"

#include "console/terminal.hpp"

#include <unistd.h>

#include <cerrno>

namespace console {
namespace {

constexpr unsigned char enter = 13;
constexpr unsigned char escape = 27;
constexpr std::size_t chunk = 65536;
// How long the rest of an escape sequence may take to arrive after its ESC.
constexpr int sequencemilliseconds = 50;

// Reads one byte, waiting at most `milliseconds` (forever when negative).
arrival readbyte(unsigned char &byte, int milliseconds, bool &timedout) {
    timedout = false;
    for (;;) {
        switch (waitforinput(STDIN_FILENO, milliseconds)) {
        case waitresult::interrupted:
            return arrival::interrupted;
        case waitresult::timedout:
            timedout = true;
            return arrival::bytes;
        case waitresult::ready:
            break;
        }
        ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 1) {
            return arrival::bytes;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return arrival::endofinput;
    }
}

} // namespace

arrival streamchannel::takeline(std::string &line) {
    std::size_t searched = taken;
    for (;;) {
        std::size_t linebreak = buffer.find('\n', searched);
        if (linebreak != std::string::npos) {
            line.assign(buffer, taken, linebreak + 1 - taken);
            taken = linebreak + 1;
            return arrival::bytes;
        }
        buffer.erase(0, taken);
        taken = 0;
        searched = buffer.size();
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
        buffer.clear();
        taken = 0;
        arrival more = fill(buffer);
        if (more != arrival::bytes) {
            return more;
        }
    }
    key = static_cast<unsigned char>(buffer[taken++]);
    if (key == '\n') {
        key = enter;
    }
    if (taken == buffer.size()) {
        buffer.clear();
        taken = 0;
    }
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

standardchannel::standardchannel() : interactive(isterminal()) {}

arrival standardchannel::fill(std::string &into) {
    char bytes[chunk];
    for (;;) {
        if (waitforinput(STDIN_FILENO, -1) == waitresult::interrupted) {
            return arrival::interrupted;
        }
        ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count > 0) {
            into.append(bytes, static_cast<std::size_t>(count));
            return arrival::bytes;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return arrival::endofinput;
    }
}

arrival standardchannel::takekey(unsigned char &key) {
    if (!interactive || taken < buffer.size()) {
        return streamchannel::takekey(key);
    }
    rawmode keys;
    bool timedout = false;
    arrival got = readbyte(key, -1, timedout);
    if (got != arrival::bytes || key != escape) {
        return got;
    }
    // An arrow or function key sends ESC [ ... final or ESC O x: swallow the whole sequence
    // so that the press counts once and leaves nothing for the next read.
    unsigned char next = 0;
    got = readbyte(next, sequencemilliseconds, timedout);
    if (got != arrival::bytes || timedout) {
        return got;
    }
    if (next == 'O') {
        return readbyte(next, sequencemilliseconds, timedout);
    }
    if (next != '[') {
        buffer.push_back(static_cast<char>(next)); // no sequence: a key of its own, kept
        return got;
    }
    do {
        got = readbyte(next, sequencemilliseconds, timedout);
    } while (got == arrival::bytes && !timedout && (next < 0x40 || next > 0x7e));
    return got;
}

bool standardchannel::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (waitforoutput(STDOUT_FILENO) == waitresult::interrupted) {
            return false;
        }
        ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace console
