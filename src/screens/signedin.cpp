// The officer of the session.
#include "screens/signedin.hpp"

#include <utility>

namespace screens {
namespace {

audit::actor current{"", "prisonrec"};

} // namespace

void signin(std::string officer) { current.officer = std::move(officer); }

const audit::actor &signedin() { return current; }

} // namespace screens
