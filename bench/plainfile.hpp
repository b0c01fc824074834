// The plain file operations the baselines are made of, and the warm-up every benchmark starts
// from. Each throws on failure: a benchmark whose files cannot be read or restored has nothing
// left to measure.
#pragma once

#include "records/prisoner.hpp"

#include <sys/types.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace benchsupport {

// What the plain operations read and write at once: the size at which a plain read of the file
// is fastest on the machines measured.
inline constexpr std::size_t plainbuffersize = std::size_t{1} << 20;

// Throws the text with errno's description after it.
[[noreturn]] void fail(const std::string &what);

// The buffer of the plain operations, aligned to a page: the kernel copies file pages several
// times slower into or out of memory that is not aligned to 32 bytes, as a large block from
// malloc is not, and a baseline must be the fastest plain way.
class alignedbuffer {
public:
    explicit alignedbuffer(std::size_t size)
        : bytes(static_cast<char *>(::operator new(size, pagealignment))), length(size) {}
    ~alignedbuffer() { ::operator delete(bytes, pagealignment); }
    alignedbuffer(const alignedbuffer &) = delete;
    alignedbuffer &operator=(const alignedbuffer &) = delete;
    char *data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    static constexpr std::align_val_t pagealignment{4096};
    char *bytes;
    std::size_t length;
};

// open(2) with close-on-exec; new files are private.
int openchecked(const char *name, int flags, mode_t mode = 0600);
// Reads from the descriptor's position to the end of the file; the count of bytes.
std::size_t readthrough(int descriptor, const alignedbuffer &buffer);
// Writes every byte from the offset on.
void writechecked(int descriptor, std::string_view bytes, off_t offset);
void syncchecked(int descriptor);
// Brings the whole file into the page cache.
void warm(const char *name);

// A record as the data file holds it.
std::string_view bytesof(const records::prisoner &record);
off_t offsetofrecord(std::size_t index);
// Cuts the data file back to its first `count` records, and puts it on disk.
void truncatetorecords(std::size_t count);

} // namespace benchsupport
