// The benchmarks of the record operations: the data file touched as the search, edit, add and
// delete screens touch it, each beside the plain file operations it cannot do without.
#pragma once

#include "harness.hpp"

namespace benchsupport {

extern const group operationsgroup;

} // namespace benchsupport
