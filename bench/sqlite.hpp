// The search's lookup of one ID in SQLite, with and without an index, for comparison with the
// scan of the data file. Measured up to 10^6 records: a database of ten million rows would take
// longer to fill than the rest of the run.
#pragma once

#include "harness.hpp"

namespace benchsupport {

extern const group sqlitegroup;

} // namespace benchsupport
