// Writing the gates' lines to the trail.
#include "screens/trailnote.hpp"

#include "audit/attempts.hpp"
#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "screens/signedin.hpp"
#include "text/text.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace screens {
namespace {

files::result<> writeline(const audit::event &what) {
    audit::change change(signedin());
    return change ? change.note(what) : change.failure();
}

// Tells the system log of a line that could not be written to the trail.
void logmissing(const audit::event &what, const files::result<> &written) {
    if (!written) {
        // Where one listens, the event is told all the same: a refusal must not go unseen.
        audit::json line = audit::lineof(0, audit::zerohash, signedin(), what);
        std::string said = "not in the trail (" + files::describe(written.why()) +
                           "): " + audit::logline(line, "-");
        syslog(audit::logpriority(what.name), "%s",
               text::escape(said, text::escaping::quoted).c_str());
    }
}

} // namespace

files::result<> noteintrail(const audit::event &what) {
    files::result<> written = writeline(what);
    logmissing(what, written);
    return written;
}

audit::notedattempt noteattempt(const audit::event &what, std::string_view name) {
    audit::notedattempt noted = audit::noteattempt(signedin(), what, name);
    logmissing(what, noted.written);
    return noted;
}

bool unwritablehere(const files::error &failed) {
    return failed.errnum == EROFS || failed.errnum == EACCES || failed.errnum == EPERM;
}

} // namespace screens
