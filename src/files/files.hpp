// The few file-system services that both the record store and the login settings need to put
// their files on disk whole: reads and writes that go on until every byte is through, and the sync
// of the working directory that makes a new or renamed name last. Each gives back the error of
// the file it was told it works on, the system's errno kept in it (and left in errno).
#pragma once

#include "files/error.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace files {

// Reads from the offset on until the bytes are full or the file ends, leaving the position alone:
// how many bytes were read (fewer only at the end of the file), or the error "cannot be read" of
// the file `name`.
result<std::size_t> readallat(int descriptor, std::span<char> into, off_t offset,
                              std::string_view name);
// Writes every byte at the descriptor's position, or gives the error "cannot be written" of
// `name` (without the system's words where a write took nothing and said no reason).
result<> writeall(int descriptor, std::string_view bytes, std::string_view name);
// Writes every byte from the offset on, leaving the position alone; the same error.
result<> writeallat(int descriptor, std::string_view bytes, off_t offset, std::string_view name);
// Puts the working directory's entries (a new or renamed file) on disk, or gives the error
// "cannot be synced to disk" of ".".
result<> syncdirectory();

// Whether a directory of that status is shared by its group: the group may enter it and make
// and remove files in it.
bool groupshared(const struct stat &directory);
// Gives a file just made in the working directory, mode 0600, what a new file of a shared office
// takes: where the directory is group-shared, its group and the group's bits of `groupbits`
// (S_IRGRP, and S_IWGRP for a file the group changes). Elsewhere, or where the group cannot be
// given, the file stays 0600; the error "cannot be given its mode" of the file `name` only where
// its mode could not be set.
result<> sharenew(int descriptor, mode_t groupbits, std::string_view name);

} // namespace files
