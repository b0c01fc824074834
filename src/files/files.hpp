// The few file-system services that both the record store and the login settings need to put
// their files on disk whole: writes that go on until every byte is written, and the sync of the
// working directory that makes a new or renamed name last.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace files {

// Writes every byte at the descriptor's position; false when a write fails.
bool writeall(int descriptor, std::string_view bytes);
// Writes every byte from the offset on, leaving the position alone; false when a write fails.
bool writeallat(int descriptor, std::string_view bytes, off_t offset);
// Puts the working directory's entries (a new or renamed file) on disk.
bool syncdirectory();

} // namespace files
