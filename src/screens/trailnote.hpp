// The lines the gates write to the trail: logins and refusals, which change no record.
#pragma once

#include "audit/attempts.hpp"
#include "audit/entry.hpp"
#include "files/error.hpp"

#include <string_view>

namespace screens {

// Appends the event to the trail as the officer signed in (see `signedin`), under the
// `changelock`, the trail made, where it is new, with the data file's mode, owner and group. The
// error says why the line could not be written; the event then goes to the system log alone,
// marked as missing from the trail.
files::result<> noteintrail(const audit::event &what);

// An attempt at the password of `name` (an officer's user name, or audit::unknownname) noted as
// audit::noteattempt notes it, for the officer signed in; the event then goes to the system log
// alone where its line cannot be written.
audit::notedattempt noteattempt(const audit::event &what, std::string_view name);

// Whether the trail could not be written since nothing can be written in the directory by this
// user: a read-only or unchangeable file system or directory, no permission, or a new trail that
// could not keep the data file's owner and group. No change can be made there either, since each
// writes its line first.
bool unwritablehere(const files::error &failed);

} // namespace screens
