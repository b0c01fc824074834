// The benchmarks of the administrator's tools, run as the programs they are, each beside the
// plain file operation it cannot do without: the check and the export to /dev/null beside
// reading the file, the import of as many rows into an empty directory beside writing a file of
// that size and syncing it. Each tool's peak resident memory is taken by time(1).
#pragma once

#include "harness.hpp"

namespace benchsupport {

extern const group toolsgroup;

} // namespace benchsupport
