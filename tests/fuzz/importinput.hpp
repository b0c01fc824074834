// Arbitrary bytes imported as a CSV file into a data file of three records that has a trail, with
// the import's promise checked: a refused import leaves the data file and the trail as they were,
// byte for byte; an accepted one keeps every record there was, adds one record for each row of
// the CSV (as a plain reading of CSV counts them), each field zero after its text, and a line
// of the trail after those there were. A broken rule aborts.
#pragma once

#include <string_view>

namespace fuzzing {

// An input whose first byte is odd is imported with fields too long cut to their width.
void importcsv(std::string_view input);

} // namespace fuzzing
