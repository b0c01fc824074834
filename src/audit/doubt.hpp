// Deciding a change left in doubt: the trail's last line is on disk, and the process that wrote
// it ended before it kept or cut it off, so its change may or may not have been made. The next
// change decides it from the data file and writes the decision as a line of its own, before
// its own line: an event `decided` with `of` (the seq decided), `change` (that line's event) and
// `made` (true or false), and the line's `id` where it has one.
#pragma once

#include "audit/entry.hpp"
#include "audit/trail.hpp"

#include <optional>

namespace audit {

// The decision about the trail's last line, read under the lock; nothing where that line is no
// change (a login, a refusal, a decision), or can tell nothing of one.
std::optional<event> decide(const trail &open);

} // namespace audit
