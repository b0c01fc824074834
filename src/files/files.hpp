// The few file-system services that both the record store and the login settings need to put
// their files on disk whole: reads and writes that go on until every byte is through, and the sync
// of the working directory that makes a new or renamed name last.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string_view>

namespace files {

// Reads from the offset on until the bytes are full or the file ends, leaving the position alone:
// how many bytes were read (fewer only at the end of the file), or -1 when a read fails.
ssize_t readallat(int descriptor, std::span<char> into, off_t offset);
// Writes every byte at the descriptor's position; false when a write fails.
bool writeall(int descriptor, std::string_view bytes);
// Writes every byte from the offset on, leaving the position alone; false when a write fails.
bool writeallat(int descriptor, std::string_view bytes, off_t offset);
// Puts the working directory's entries (a new or renamed file) on disk.
bool syncdirectory();

// Whether a directory of that status is shared by its group: the group may enter it and make
// and remove files in it.
bool groupshared(const struct stat &directory);
// Gives a file just made in the working directory, mode 0600, what a new file of a shared office
// takes: where the directory is group-shared, its group and the group's bits of `groupbits`
// (S_IRGRP, and S_IWGRP for a file the group changes). Elsewhere, or where the group cannot be
// given, the file stays 0600; false only where its mode could not be set.
bool sharenew(int descriptor, mode_t groupbits);

} // namespace files
