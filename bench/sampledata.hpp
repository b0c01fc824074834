// The records the benchmark and its data file maker write: deterministic, every field filled
// with a plausible text, and every ID distinct, so that files of any size can be made again
// byte for byte.
#pragma once

#include "records/prisoner.hpp"

#include <cstddef>
#include <string>

namespace benchsupport {

// The record at the index (from 0) of a sample file; its ID is "PR" and seven digits, the
// digits spread over the range rather than counting up.
records::prisoner samplerecord(std::size_t index);

// An ID that no sample record has, of the same length as theirs.
inline constexpr const char *absentid = "QR0000000";

// Writes the first `count` sample records to a new file at the path, mode 0600, and puts it on
// disk; false when any step failed.
bool writesamplefile(const std::string &path, std::size_t count);

} // namespace benchsupport
