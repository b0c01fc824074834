// A change to the files carried through whatever termination signal comes while it is made. For
// as long as a `signalhold` lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT whose action is the
// default one (which ends the process at once) are caught and held instead, in every thread of
// the process; once it ends, their default action is back, and a signal held meanwhile ends the
// process then, as it would have at once. A signal that the process ignores or handles itself
// (prisonrec's console takes them in at its waits) is left as it is. Holds nest: only the
// outermost takes the signals and gives them back.
#pragma once

namespace files {

class signalhold {
public:
    signalhold();
    ~signalhold();
    signalhold(const signalhold &) = delete;
    signalhold &operator=(const signalhold &) = delete;
};

} // namespace files
