// Access to the data file, record by record, with every change put on disk before it counts.
#include "records/datafile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace records {
namespace {

// Records read ahead (and copied to "temp") at once: few system calls per scan, and small
// enough to stay in a core's second-level cache while the records are taken out of it.
constexpr std::size_t readahead = 1024 * recordsize;
// Where such a buffer starts: the kernel copies file pages several times slower into or out of
// memory that is not aligned to 32 bytes, as a block from the allocator need not be.
constexpr std::size_t bufferalignment = 64;
constexpr mode_t privatemode = S_IRUSR | S_IWUSR;

// The aligned `readahead` bytes inside a buffer of readahead + bufferalignment bytes.
char *alignedstart(std::vector<char> &buffer) {
    void *start = buffer.data();
    std::size_t room = buffer.size();
    return static_cast<char *>(std::align(bufferalignment, readahead, start, room));
}

// One record's bytes. Through the library's copy, since a memcpy of this constant size compiles
// to `rep movsq`, whose start costs more than the copy itself on the processors measured.
void copyrecord(const char *from, char *to) { std::copy_n(from, recordsize, to); }

bool writeall(int descriptor, const char *bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t written = pwrite(descriptor, bytes, count, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// Fills as much of the range as the file holds; the count read, or -1 when a read fails.
ssize_t readall(int descriptor, char *bytes, std::size_t count, off_t offset) {
    std::size_t total = 0;
    while (total < count) {
        ssize_t got =
            pread(descriptor, bytes + total, count - total, offset + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

// Puts the working directory's entries (a new or renamed file) on disk.
bool syncdirectory() {
    int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    bool synced = fsync(directory) == 0;
    return ::close(directory) == 0 && synced;
}

constexpr off_t wholerecords(off_t size) {
    return size / static_cast<off_t>(recordsize) * static_cast<off_t>(recordsize);
}

} // namespace

datafile::~datafile() { close(); }

bool datafile::open(int flags) {
    close();
    created = false;
    descriptor = ::open(datafilename, (flags & ~O_CREAT) | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
        descriptor = ::open(datafilename, flags | O_EXCL | O_CLOEXEC, privatemode);
        created = descriptor >= 0;
    }
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close();
        return false;
    }
    buffer.resize(readahead + bufferalignment);
    rewind();
    return true;
}

bool datafile::openforreading() { return open(O_RDONLY); }
bool datafile::openforadding() { return open(O_RDWR | O_CREAT); }
bool datafile::openforupdating() { return open(O_RDWR); }

void datafile::close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

mode_t datafile::permissions() const {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return privatemode;
    }
    return status.st_mode & 07777;
}

void datafile::rewind() {
    position = 0;
    bufferoffset = 0;
    buffered = 0;
    readfailed = false;
}

bool datafile::readrecord(prisoner &record) {
    off_t end = bufferoffset + static_cast<off_t>(buffered);
    if (position < bufferoffset || position + static_cast<off_t>(recordsize) > end) {
        ssize_t got = readall(descriptor, alignedstart(buffer), readahead, position);
        bufferoffset = position;
        buffered = got < 0 ? 0 : static_cast<std::size_t>(got);
        if (got < 0) {
            readfailed = true;
            return false;
        }
        if (buffered < recordsize) {
            return false;
        }
    }
    copyrecord(alignedstart(buffer) + (position - bufferoffset), reinterpret_cast<char *>(&record));
    position += static_cast<off_t>(recordsize);
    return true;
}

bool datafile::writerecord(off_t offset, const prisoner &record) {
    buffered = 0; // what was read ahead may now be out of date
    return writeall(descriptor, reinterpret_cast<const char *>(&record), recordsize, offset) &&
           fsync(descriptor) == 0;
}

bool datafile::appendrecord(const prisoner &record) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    off_t offset = wholerecords(status.st_size);
    if (writerecord(offset, record) && (!created || syncdirectory())) {
        created = false;
        return true;
    }
    // Whatever part of the record reached the file goes again.
    if (ftruncate(descriptor, offset) == 0) {
        fsync(descriptor);
    }
    return false;
}

bool datafile::rewriteinplace(prisoner &record) {
    off_t offset = position - static_cast<off_t>(recordsize);
    prisoner previous{};
    if (offset < 0 || readall(descriptor, reinterpret_cast<char *>(&previous), recordsize,
                              offset) != static_cast<ssize_t>(recordsize)) {
        return false;
    }
    if (!writerecord(offset, record)) {
        writerecord(offset, previous);
        return false;
    }
    return readall(descriptor, reinterpret_cast<char *>(&record), recordsize, offset) ==
           static_cast<ssize_t>(recordsize);
}

tempcopy::~tempcopy() { discardtemp(); }

bool tempcopy::opendatafile() { return source.openforreading(); }

bool tempcopy::createtemp() {
    discardtemp();
    if (unlink(tempfilename) != 0 && errno != ENOENT) {
        return false;
    }
    temp = ::open(tempfilename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privatemode);
    tempexists = temp >= 0;
    return tempexists;
}

bool tempcopy::dropbyid(std::string_view id) {
    std::vector<char> buffer(readahead + bufferalignment);
    char *copied = alignedstart(buffer);
    std::size_t filled = 0;
    off_t written = 0;
    prisoner record{};
    bool copiedall = true;
    auto flushcopied = [&] {
        copiedall = copiedall && writeall(temp, copied, filled, written);
        written += static_cast<off_t>(filled);
        filled = 0;
    };
    while (copiedall && source.readrecord(record)) {
        if (!fieldequals(record.id, id)) {
            copyrecord(reinterpret_cast<const char *>(&record), copied + filled);
            filled += recordsize;
            if (filled == readahead) {
                flushcopied();
            }
        }
    }
    flushcopied();
    if (!copiedall || source.failed() || fchmod(temp, source.permissions()) != 0 ||
        fsync(temp) != 0) {
        return false;
    }
    int closing = temp;
    temp = -1;
    if (::close(closing) != 0 || std::rename(tempfilename, datafilename) != 0) {
        return false;
    }
    tempexists = false;
    source.close();
    return syncdirectory();
}

void tempcopy::discardtemp() {
    if (temp >= 0) {
        ::close(temp);
        temp = -1;
    }
    if (tempexists) {
        unlink(tempfilename);
        tempexists = false;
    }
}

} // namespace records
