// Plain reads, writes and syncs, checked.
#include "plainfile.hpp"

#include "files/files.hpp"
#include "records/datafile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace benchsupport {

// Reads errno when it is called, so nothing that may change errno should run between the failed
// call and this one.
void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

int openchecked(const char *name, int flags, mode_t mode) {
    int descriptor = ::open(name, flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
        fail(std::string("cannot open ") + name);
    }
    return descriptor;
}

std::size_t readthrough(int descriptor, const alignedbuffer &buffer) {
    std::size_t total = 0;
    for (;;) {
        ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        // A signal that arrives before any byte is read moves nothing, so the same read is simply
        // made again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("read");
        }
        if (got == 0) {
            return total;
        }
        // A short read is no end of file: only a read of 0 ends the loop.
        total += static_cast<std::size_t>(got);
    }
}

void writechecked(int descriptor, std::string_view bytes, off_t offset) {
    if (!files::writeallat(descriptor, bytes, offset, "the benchmark's file")) {
        fail("write");
    }
}

void syncchecked(int descriptor) {
    if (fsync(descriptor) != 0) {
        fail("fsync");
    }
}

void warm(const char *name) {
    alignedbuffer buffer(plainbuffersize);
    int descriptor = openchecked(name, O_RDONLY);
    readthrough(descriptor, buffer);
    ::close(descriptor);
}

std::string_view bytesof(const records::prisoner &record) {
    // The view points into the record itself, so the record must outlive it.
    return {reinterpret_cast<const char *>(&record), records::recordsize};
}

// With records of 386 bytes, index 999 starts at byte 385614; an index equal to the record count
// gives the end of the file, where an add writes.
off_t offsetofrecord(std::size_t index) { return static_cast<off_t>(index * records::recordsize); }

void truncatetorecords(std::size_t count) {
    int descriptor = openchecked(records::datafilename, O_WRONLY);
    if (ftruncate(descriptor, offsetofrecord(count)) != 0) {
        fail("ftruncate");
    }
    // Synced here, in the untimed restore, so that the next timed fsync doesn't also have the cut
    // to put on disk.
    syncchecked(descriptor);
    ::close(descriptor);
}

} // namespace benchsupport
