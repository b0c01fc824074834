// Appending to the trail, and giving each kept line to the system log.
#include "audit/trail.hpp"

#include "files/files.hpp"
#include "records/datafile.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

namespace audit {
namespace {

constexpr off_t tailchunk = 65536;

std::string utcnow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

json accountvalue() {
    uid_t uid = getuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    json name = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        name = textvalue(found->pw_name);
    }
    return json{{"name", name}, {"uid", uid}};
}

// The account is the process's for its whole run: looked up once (the user database may be a
// file read or a service asked), not at every line.
const json &processaccount() {
    static const json account = accountvalue();
    return account;
}

json hostvalue() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return nullptr;
    }
    return textvalue(name);
}

bool isloginevent(std::string_view event) {
    return event == "login" || event == "loginrefused" || event == "loginlocked" ||
           event == "deleterefused";
}

// The text of a value for the system log: escaped, on one line.
std::string logtext(const json &value) {
    std::optional<std::string> text = textfrom(value);
    return text ? escapebytes(*text, true) : std::string("?");
}

// The bytes of the trail's last line (from after the line break before it to its own line
// break, which ends the file), or nothing when a read fails.
std::optional<std::string> lastline(int descriptor, off_t size) {
    std::string tail;
    off_t end = size - 1; // the last line's line break
    while (true) {
        off_t from = end > tailchunk ? end - tailchunk : 0;
        std::string piece(static_cast<std::size_t>(end - from), '\0');
        if (files::readallat(descriptor, piece, from) != static_cast<ssize_t>(piece.size())) {
            return std::nullopt;
        }
        tail.insert(0, piece);
        std::size_t lastbreak = tail.rfind('\n');
        if (lastbreak != std::string::npos) {
            return tail.substr(lastbreak + 1);
        }
        if (from == 0) {
            return tail;
        }
        end = from;
    }
}

} // namespace

pending::pending(pending &&other) noexcept
    : owner(std::exchange(other.owner, nullptr)), number(other.number) {}

pending &pending::operator=(pending &&other) noexcept {
    if (this != &other) {
        if (owner != nullptr) {
            owner->undoline();
        }
        owner = std::exchange(other.owner, nullptr);
        number = other.number;
    }
    return *this;
}

pending::~pending() {
    if (owner != nullptr) {
        owner->undoline();
    }
}

void pending::keep() {
    if (owner != nullptr) {
        std::exchange(owner, nullptr)->keepline();
    }
}

bool pending::undo() { return owner == nullptr || std::exchange(owner, nullptr)->undoline(); }

trail::~trail() { close(); }

void trail::close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool trail::open(const actor &who, int data) {
    close();
    by = who;
    datafile = data;
    seq = 0;
    hash = zerohash;
    descriptor = ::open(trailfilename, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return error == ENOENT;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISREG(status.st_mode) ? errno : EINVAL;
        close();
        return false;
    }
    off_t size = status.st_size;
    if (size == 0) {
        return true;
    }
    char last = 0;
    if (files::readallat(descriptor, {&last, 1}, size - 1) != 1) {
        error = errno;
        close();
        return false;
    }
    if (last != '\n') {
        // A write cut short: its change was never made. Cut back to the last whole line.
        std::optional<std::string> torn = lastline(descriptor, size + 1);
        if (!torn || ftruncate(descriptor, size - static_cast<off_t>(torn->size())) != 0 ||
            fdatasync(descriptor) != 0) {
            error = errno;
            close();
            return false;
        }
        size -= static_cast<off_t>(torn->size());
        if (size == 0) {
            return true;
        }
    }
    std::optional<std::string> line = lastline(descriptor, size);
    if (!line) {
        error = errno;
        close();
        return false;
    }
    json parsed = json::parse(*line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("seq") || !parsed["seq"].is_number_unsigned()) {
        error = 0;
        close();
        return false;
    }
    seq = parsed["seq"].get<std::uint64_t>();
    hash = sha256hex(*line);
    return true;
}

files::error trail::why() const {
    return error != 0
               ? files::posixerror("cannot be written", trailfilename, error)
               : files::failure("ends in a line that is no entry of the trail", trailfilename);
}

bool trail::create() {
    struct stat data {};
    bool hasdata = datafile >= 0 && fstat(datafile, &data) == 0;
    mode_t mode = hasdata ? data.st_mode & 07777 : 0600;
    descriptor =
        ::open(trailfilename, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    // A new trail that would shut out someone whom the data file lets in is not allowed (EPERM).
    bool ownerkept = !hasdata || records::keepowner(descriptor, data);
    if (!ownerkept || fchmod(descriptor, mode) != 0) {
        error = !ownerkept || errno == 0 ? EPERM : errno;
        ::unlink(trailfilename);
        close();
        return false;
    }
    madenow = true;
    return true;
}

pending trail::append(const event &what) {
    pending entry;
    if (pendingseq != 0) {
        error = EBUSY;
        return entry;
    }
    madenow = false;
    if (descriptor < 0 && !create()) {
        return entry;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        error = errno;
        return entry;
    }
    before = status.st_size;
    json line = lineof(seq + 1, hash, by, what);
    std::string text = line.dump();
    std::string ownhash = sha256hex(text);
    if (!files::writeall(descriptor, text + "\n") || fdatasync(descriptor) != 0 ||
        (madenow && !files::syncdirectory())) {
        error = errno;
        pendingseq = seq + 1;
        undoline();
        return entry;
    }
    pendingprev = hash;
    pendinghash = ownhash;
    pendinglog = logline(line, ownhash);
    pendingpriority = logpriority(what.name);
    pendingseq = seq + 1;
    seq = pendingseq;
    hash = ownhash;
    entry.owner = this;
    entry.number = seq;
    return entry;
}

bool trail::note(const event &what) {
    pending entry = append(what);
    if (!entry) {
        return false;
    }
    entry.keep();
    return true;
}

void trail::keepline() {
    syslog(pendingpriority, "%s", pendinglog.c_str());
    pendingseq = 0;
}

bool trail::undoline() {
    bool cut = ftruncate(descriptor, before) == 0 && fdatasync(descriptor) == 0;
    if (cut && madenow) {
        // The trail was made for this line alone: it goes again, as it was never there.
        cut = ::unlink(trailfilename) == 0;
        close();
        files::syncdirectory();
        madenow = false;
    }
    if (!cut) {
        error = errno;
        pendingseq = 0;
        return false;
    }
    if (pendingseq == seq) {
        seq = pendingseq - 1;
        hash = pendingprev;
    }
    pendingseq = 0;
    return true;
}

json lineof(std::uint64_t seq, const std::string &prev, const actor &who, const event &what) {
    json line = {{"seq", seq},
                 {"prev", prev},
                 {"time", utcnow()},
                 {"event", what.name},
                 {"officer", who.officer.empty() ? json(nullptr) : textvalue(who.officer)},
                 {"account", processaccount()},
                 {"host", hostvalue()},
                 {"program", textvalue(who.program)}};
    for (const auto &[key, value] : what.details.items()) {
        line[key] = value;
    }
    return line;
}

std::string logline(const json &line, std::string_view hash) {
    std::string event = line.value("event", "");
    std::string text = "seq=" + std::to_string(line.value("seq", std::uint64_t{0})) +
                       " event=" + escapebytes(event, true);
    if (isloginevent(event) || event == "setup") {
        const json &user = line.contains("user") ? line["user"] : line["officer"];
        text += " user=" + (user.is_null() ? std::string("-") : logtext(user));
    }
    if (line.contains("id")) {
        text += " id=" + logtext(line["id"]);
    }
    return text + " hash=" + std::string(hash);
}

int logpriority(std::string_view event) {
    if (event == "login") {
        return LOG_AUTHPRIV | LOG_NOTICE;
    }
    if (isloginevent(event)) {
        return LOG_AUTHPRIV | LOG_WARNING;
    }
    if (event == "setup") { // the logins themselves changed
        return LOG_AUTHPRIV | LOG_NOTICE;
    }
    return LOG_USER | LOG_NOTICE;
}

} // namespace audit
