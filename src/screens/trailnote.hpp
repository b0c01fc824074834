// The lines the gates write to the trail: logins and refusals, which change no record.
#pragma once

#include "audit/entry.hpp"
#include "files/error.hpp"

namespace screens {

// Appends the event to the trail as the officer signed in (see `signedin`), under the
// `changelock`, the trail made, where it is new, with the data file's mode, owner and group. The
// error says why the line could not be written; the event then goes to the system log alone,
// marked as missing from the trail.
files::result<> noteintrail(const audit::event &what);

// Whether the trail could not be written since nothing can be written in the directory by this
// user: a read-only or unchangeable file system or directory, no permission, or a new trail that
// could not keep the data file's owner and group. No change can be made there either, since each
// writes its line first.
bool unwritablehere(const files::error &failed);

} // namespace screens
