// A guarded run: a program installed setuid to the office's own user (the guard) runs with an
// identity of its own, so that the officers reach the office's files only through the programs.
// Every program calls `begin` first, before it reads its command line, and `inoffice` before it
// touches a file; a run whose effective user is its real one is unguarded, and neither changes
// anything about it.
//
// Guarded, `begin` makes sure descriptors 0, 1 and 2 are open (onto /dev/null where one is
// closed, so that no file the program opens takes a standard stream's number), sets the umask to
// 077, turns off core dumps, and keeps of the environment only TERM, LANG, LC_* and TZ whose values
// are plain names (no '/', no ".."): nothing the caller sets chooses a file the guard reads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace guard {

// Readies the process as said above; guarded runs alone are changed.
void begin();

// Whether the run is guarded: its effective user differs from its real one.
bool guarded();

// Whether the directory's owner and mode let the effective user trust what is in it: owned by
// it and writable by no one else.
bool trusted(uid_t owner, mode_t mode);

// Guarded, the working directory must be trusted: nothing when it is (and always unguarded);
// otherwise the status to end with, the one line that says why written on standard error, as
// `program` ("prisonrec-check") says it.
std::optional<int> inoffice(std::string_view program);

// Opens the file with the caller's own rights: guarded, the effective user is set back to the
// real one for the open and to the guard after it, so that the guard never opens for anyone what
// they could not open themselves. As open(2): the descriptor, or -1 with errno set.
int openascaller(const std::string &path, int flags);
// Does the work with the caller's own rights, as `openascaller` does one open: whatever it
// makes is the caller's, and it reaches only what the caller may. False, with errno and the work
// not done, where the caller's rights cannot be taken.
bool ascaller(const std::function<void()> &work);

// The guard's user name, or its number where it has none.
std::string guardname();

// The user an office is given to: guarded, the effective user; unguarded, the system user
// `officeuser` that the package makes.
inline constexpr const char *officeuser = "prisonrec";

// Makes the directory an office and enters it, for `program` ("prisonrec-setup") run by root:
// the directory (made where it is missing) is given to the guard and its group, mode 0711, so
// that an officer may enter it but neither list it nor open a file in it; the run goes on as the
// guard, whatever it makes the guard's. Nothing when done; otherwise the status to end with, the
// one line that says why written on standard error.
std::optional<int> makeoffice(std::string_view program, const std::string &directory);

} // namespace guard
