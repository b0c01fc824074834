// Who works at the screens: the officer whose login the gate accepted, for the whole session.
// Every line the screens write to the trail names them.
#pragma once

#include "audit/trail.hpp"

#include <string>

namespace screens {

// Called by the gate once a login is accepted.
void signin(std::string officer);
// The officer signed in and this program, as the trail names them; no officer before `signin`.
const audit::actor &signedin();

} // namespace screens
