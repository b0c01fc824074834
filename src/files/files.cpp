// Whole reads and writes, and the directory sync.
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {
namespace {

// Writes through `once` (one write of the rest, at the given offset into it) until all is out.
template <class writing>
result<> writethrough(std::string_view bytes, std::string_view name, writing once) {
    // Counts the bytes already out. If the first write takes 4 of 10 bytes, the next call gets the
    // last 6 and the offset 4. Empty input makes no call and succeeds.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t written = once(bytes.substr(sent), sent);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing would repeat for ever, so 0 ends the loop as well. It sets no
        // errno, hence the 0 in place of a stale value.
        if (written <= 0) {
            int errnum = written < 0 ? errno : 0;
            error failed = posixerror("cannot be written", name, errnum);
            // Building the error makes strings, which may change errno, so it is put back for
            // callers that read it.
            errno = errnum;
            return failed;
        }
        sent += static_cast<std::size_t>(written);
    }
    return done{};
}

} // namespace

result<std::size_t> readallat(int descriptor, std::span<char> into, off_t offset,
                              std::string_view name) {
    std::size_t got = 0;
    while (got < into.size()) {
        ssize_t now = ::pread(descriptor, into.data() + got, into.size() - got,
                              offset + static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now < 0) {
            int errnum = errno;
            error failed = posixerror("cannot be read", name, errnum);
            errno = errnum;
            return failed;
        }
        // The end of the file is no error: 64 bytes asked of a 40-byte file give 40, so a caller
        // that needs them all must compare the count.
        if (now == 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    return got;
}

result<> writeall(int descriptor, std::string_view bytes, std::string_view name) {
    // `write` moves the descriptor's position itself, so the count of bytes sent goes unused here.
    return writethrough(bytes, name, [descriptor](std::string_view rest, std::size_t) {
        return ::write(descriptor, rest.data(), rest.size());
    });
}

result<> writeallat(int descriptor, std::string_view bytes, off_t offset, std::string_view name) {
    return writethrough(bytes, name, [descriptor, offset](std::string_view rest, std::size_t sent) {
        return ::pwrite(descriptor, rest.data(), rest.size(), offset + static_cast<off_t>(sent));
    });
}

result<> syncdirectory() {
    int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return posixerror("cannot be synced to disk", ".", errno);
    }
    bool synced = ::fsync(directory) == 0;
    // Kept before `close` can change errno. A failed close counts only if the sync succeeded, so
    // the first reason is the one reported.
    int errnum = errno;
    if (::close(directory) != 0 && synced) {
        synced = false;
        errnum = errno;
    }
    if (!synced) {
        error failed = posixerror("cannot be synced to disk", ".", errnum);
        errno = errnum;
        return failed;
    }
    return done{};
}

bool groupshared(const struct stat &directory) {
    constexpr mode_t entersandwrites = S_IWGRP | S_IXGRP;
    // Both bits are needed: mode 0770 passes, while 0750 (no write) and 0720 (no entry) do not.
    return S_ISDIR(directory.st_mode) && (directory.st_mode & entersandwrites) == entersandwrites;
}

result<> sharenew(int descriptor, mode_t groupbits, std::string_view name) {
    struct stat directory {};
    if (stat(".", &directory) != 0 || !groupshared(directory)) {
        return done{};
    }
    // A directory with the set-group-ID bit gives its group already; elsewhere it is given here,
    // as far as the user is one of the group.
    if (fchown(descriptor, static_cast<uid_t>(-1), directory.st_gid) != 0) {
        // The mode is widened only after the group is set; otherwise the bits would go to whatever
        // group the file had.
        return done{};
    }
    // The mask lets through only the group's read and write bits, so the result is 0600, 0640,
    // 0620 or 0660, and others get nothing.
    if (fchmod(descriptor, S_IRUSR | S_IWUSR | (groupbits & (S_IRGRP | S_IWGRP))) != 0) {
        int errnum = errno;
        error failed = posixerror("cannot be given its mode", name, errnum);
        errno = errnum;
        return failed;
    }
    return done{};
}

} // namespace files
