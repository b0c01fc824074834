// Arbitrary bytes as the data file, repaired by the check and then looked over again, with the
// check's promise tested: every report is printable (no control byte but the line break, no DEL,
// no C1 control); the repair keeps every whole record's text, field by field, drops only a torn
// tail and the bytes after a text, and leaves nothing that the next check reports of those. A
// broken rule aborts.
#pragma once

#include <string_view>

namespace fuzzing {

void checkandrepair(std::string_view input);

// Whether the text holds a byte below 0x20 but a line break, DEL, or a C1 control (U+0080 to
// U+009F, written in UTF-8 as 0xc2 0x80 to 0xc2 0x9f).
bool holdscontrol(std::string_view text);

} // namespace fuzzing
