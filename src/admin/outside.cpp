// Quoting outside text, and the frame every tool runs in.
#include "admin/outside.hpp"

#include "commandline/exitstatus.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace admin {

namespace {

bool iscontrol(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// The length of the well-formed UTF-8 character at the start of the text that is no C1 control,
// or 0.
std::size_t printablecharacter(std::string_view text) {
    auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = text::sequencelength(lead);
    if (length < 2 || length > text.size() || !text::isutf8(text.substr(0, length))) {
        return 0;
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (lead == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
        return 0;
    }
    return length;
}

} // namespace

std::string escapedbyte(char byte) {
    constexpr char digits[] = "0123456789abcdef";
    auto value = static_cast<unsigned char>(byte);
    return {'\\', 'x', digits[value >> 4], digits[value & 0xf]};
}

std::string inquotes(std::string_view text) {
    std::string shown = "\"";
    std::size_t at = 0;
    while (at < text.size() && at < quotedatmost) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (iscontrol(byte)) {
                shown += escapedbyte(text[at]);
            } else {
                shown += text[at];
            }
            ++at;
            continue;
        }
        std::size_t length = printablecharacter(text.substr(at));
        if (length == 0) {
            shown += escapedbyte(text[at++]);
        } else if (at + length > quotedatmost) {
            break; // a character that would pass the cut is left out whole
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    shown += '"';
    if (at < text.size()) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

std::optional<char> controlin(std::string_view text) {
    for (char c : text) {
        if (iscontrol(static_cast<unsigned char>(c)) && c != '\t' && c != '\n' && c != '\r') {
            return c;
        }
    }
    return std::nullopt;
}

void putline(std::FILE *stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

int runtool(std::string_view name, const std::function<int()> &work) {
    // Reads fail on a descriptor open only for writing, writes on one open only for reading.
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            int holder =
                ::open("/dev/null", (descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
            if (holder >= 0 && holder != descriptor) {
                ::dup2(holder, descriptor);
                ::close(holder);
            }
        }
    }
    try {
        return work();
    } catch (const std::bad_alloc &) {
        // Written without allocating: there may be nothing left to allocate.
        std::fwrite(name.data(), 1, name.size(), stderr);
        std::fputs(": the memory ran out\n", stderr);
        return commandline::exitfailed;
    }
}

} // namespace admin
