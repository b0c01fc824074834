// Quoting outside text, and the frame every tool runs in.
#include "admin/outside.hpp"

#include "commandline/exitstatus.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace admin {

std::string inquotes(std::string_view text) {
    std::string_view quoted = text::cutatcharacter(text, quotedatmost);
    std::string shown = "\"" + text::escape(quoted, text::escaping::quoted) + "\"";
    if (quoted.size() < text.size()) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

std::string controlof(std::string_view character) {
    return text::escape(character, text::escaping::quoted);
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
