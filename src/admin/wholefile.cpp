// Writing a file whole, through a new file renamed into place.
#include "admin/wholefile.hpp"

#include "guard/guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace admin {
namespace {

constexpr mode_t privatemode = S_IRUSR | S_IWUSR;

// The names a new file is linked under before its rename: hidden beside the one asked for, and
// this process's own.
std::string stagingname(const std::string &base, int attempt) {
    return "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".new";
}

} // namespace

wholefile::~wholefile() {
    if (!staging.empty()) {
        guard::ascaller([this] { unlinkat(directory, staging.c_str(), 0); });
    }
    for (int open : {descriptor, directory}) {
        if (open >= 0) {
            ::close(open);
        }
    }
}

files::result<int> wholefile::open(const std::string &path,
                                   std::span<const std::string_view> kept) {
    files::result<int> opened = files::failure("cannot be written", path);
    if (!guard::ascaller([&] { opened = openhere(path, kept); })) {
        return files::posixerror("cannot be written", path, errno);
    }
    return opened;
}

files::result<> wholefile::finish() {
    files::result<> finished = files::failure("cannot be written", name);
    if (!guard::ascaller([&] { finished = finishhere(); })) {
        return files::posixerror("cannot be written", name, errno);
    }
    return finished;
}

files::result<int> wholefile::openhere(const std::string &path,
                                       std::span<const std::string_view> kept) {
    name = path;
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        return files::failure("names a directory, not a file", path);
    }
    directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return files::posixerror("cannot be written", path, errno);
    }
    struct stat status {};
    struct stat working {};
    if (std::find(kept.begin(), kept.end(), base) != kept.end() && fstat(directory, &status) == 0 &&
        stat(".", &working) == 0 && status.st_dev == working.st_dev &&
        status.st_ino == working.st_ino) {
        return files::failure("is a file of the records, never written over", path);
    }
    if (fstatat(directory, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
            return files::failure("is a symbolic link, which is never written through", path);
        }
        if (!S_ISREG(status.st_mode)) {
            return files::failure("is not a regular file", path);
        }
    } else if (errno != ENOENT) {
        return files::posixerror("cannot be written", path, errno);
    }
    // Guarded, the file is linked with the caller's rights, which do not reach the process's own
    // /proc/self/fd: it is made under a name at once.
    descriptor = guard::guarded()
                     ? -1
                     : openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, privatemode);
    errno = guard::guarded() ? EOPNOTSUPP : errno;
    // A file system without files that have no name: a hidden name of this process's own,
    // removed again should the writing fail.
    for (int attempt = 0;
         descriptor < 0 && attempt < 100 &&
         (errno == EOPNOTSUPP || errno == EISDIR || (errno == EEXIST && attempt > 0));
         ++attempt) {
        staging = stagingname(base, attempt);
        descriptor = openat(directory, staging.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privatemode);
    }
    if (descriptor < 0) {
        int failure = errno;
        staging.clear();
        return files::posixerror("cannot be written", path, failure);
    }
    // Whatever the umask: the owner reads and writes it, no one else.
    if (fchmod(descriptor, privatemode) != 0) {
        return files::posixerror("cannot be written", path, errno);
    }
    return descriptor;
}

files::result<> wholefile::finishhere() {
    if (fsync(descriptor) != 0) {
        return files::posixerror("cannot be put on disk", name, errno);
    }
    std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 0; staging.empty() && attempt < 100; ++attempt) {
        std::string linked = stagingname(base, attempt);
        if (linkat(AT_FDCWD, self.c_str(), directory, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            staging = linked;
        } else if (errno != EEXIST) {
            return files::posixerror("cannot be written", name, errno);
        }
    }
    if (staging.empty()) {
        return files::posixerror("cannot be written", name, EEXIST);
    }
    if (renameat(directory, staging.c_str(), directory, base.c_str()) != 0) {
        return files::posixerror("cannot be written", name, errno);
    }
    staging.clear();
    // Renamed: the file so named is whole whether or not the directory reaches the disk now.
    fsync(directory);
    return files::done{};
}

} // namespace admin
