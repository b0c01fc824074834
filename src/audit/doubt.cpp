// Deciding from the data file whether the trail's last change was made.
#include "audit/doubt.hpp"

namespace audit {

std::optional<event> decide(const trail &) { return std::nullopt; }

} // namespace audit
