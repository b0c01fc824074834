// Writing the gates' lines to the trail.
#include "screens/trailnote.hpp"

#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "records/datafile.hpp"
#include "screens/signedin.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace screens {
namespace {

// The data file, open for its mode, owner and group alone; -1 where there is no regular file.
class datafileforstatus {
public:
    datafileforstatus()
        : descriptor(
              ::open(records::datafilename, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
        struct stat status {};
        if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ~datafileforstatus() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    datafileforstatus(const datafileforstatus &) = delete;
    datafileforstatus &operator=(const datafileforstatus &) = delete;
    int get() const { return descriptor; }

private:
    int descriptor;
};

files::result<> writeline(const audit::event &what) {
    files::changelock lock;
    if (!lock.held()) {
        return lock.failure();
    }
    datafileforstatus data;
    audit::trail trail;
    if (!trail.open(signedin(), data.get())) {
        return trail.failure() == 0
                   ? files::failure("ends in a line that is no entry", audit::trailfilename)
                   : files::posixerror("cannot be read", audit::trailfilename, trail.failure());
    }
    if (!trail.note(what)) {
        return files::posixerror("cannot be written", audit::trailfilename, trail.failure());
    }
    return files::done{};
}

} // namespace

files::result<> noteintrail(const audit::event &what) {
    files::result<> written = writeline(what);
    if (!written) {
        // Where one listens, the event is told all the same: a refusal must not go unseen.
        audit::json line = audit::lineof(0, audit::zerohash, signedin(), what);
        std::string said = "not in the trail (" + files::describe(written.why()) +
                           "): " + audit::logline(line, "-");
        syslog(audit::logpriority(what.name), "%s", audit::escapebytes(said, true).c_str());
    }
    return written;
}

bool unwritablehere(const files::error &failed) {
    return failed.errnum == EROFS || failed.errnum == EACCES || failed.errnum == EPERM;
}

} // namespace screens
