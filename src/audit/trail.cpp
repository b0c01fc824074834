// Appending to the trail, and giving each kept line to the system log.
#include "audit/trail.hpp"

#include "files/files.hpp"
#include "records/datafile.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace audit {
namespace {

constexpr off_t tailchunk = 65536;
// A line is written in pieces of about this size, so that a line of millions of records needs no
// more memory than a few of them.
constexpr std::size_t writtenpiece = std::size_t{1} << 20;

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
    return text ? text::escape(*text, text::escaping::quoted) : std::string("?");
}

// Where the trail's last line begins: after the line break before the one that ends the file,
// the file being `size` bytes long; nothing when a read fails. Each piece read from the end is
// looked at once, so that even a line of hundreds of megabytes (a large import's) is found in
// the time its bytes take to read.
std::optional<off_t> laststart(int descriptor, off_t size) {
    off_t end = size - 1; // the last line's line break
    std::string piece;
    while (end > 0) {
        off_t from = end > tailchunk ? end - tailchunk : 0;
        piece.resize(static_cast<std::size_t>(end - from));
        if (files::readallat(descriptor, piece, from, trailfilename).value_or(0) != piece.size()) {
            return std::nullopt;
        }
        std::size_t lastbreak = piece.rfind('\n');
        if (lastbreak != std::string::npos) {
            return from + static_cast<off_t>(lastbreak) + 1;
        }
        end = from;
    }
    return 0;
}

// The seq and the hash of the line from `start` to the line break that ends the file: the hash
// made a piece at a time, the seq read from the line's start as the trail writes it
// (`{"seq":N,`), or from the whole line where it was written otherwise. Nothing when a read
// fails or the line holds no seq.
std::optional<std::pair<std::uint64_t, std::string>> lastentry(int descriptor, off_t start,
                                                               off_t size) {
    sha256sum digest;
    std::string head;
    std::string piece;
    for (off_t at = start; at < size - 1;) {
        off_t to = std::min(size - 1, at + static_cast<off_t>(1 << 20));
        piece.resize(static_cast<std::size_t>(to - at));
        if (files::readallat(descriptor, piece, at, trailfilename).value_or(0) != piece.size()) {
            return std::nullopt;
        }
        digest.add(piece);
        if (head.size() < 32) {
            head += piece.substr(0, 32 - head.size());
        }
        at = to;
    }
    constexpr std::string_view written = "{\"seq\":";
    std::uint64_t seq = 0;
    std::size_t digits = written.size();
    while (head.starts_with(written) && digits < head.size() && head[digits] >= '0' &&
           head[digits] <= '9' && digits < written.size() + 19) {
        seq = seq * 10 + static_cast<std::uint64_t>(head[digits++] - '0');
    }
    bool plain = digits > written.size() && digits < head.size() && head[digits] == ',' &&
                 (head[written.size()] != '0' || digits == written.size() + 1);
    if (!plain) {
        std::string line(static_cast<std::size_t>(size - 1 - start), '\0');
        if (files::readallat(descriptor, line, start, trailfilename).value_or(0) != line.size()) {
            return std::nullopt;
        }
        json parsed = json::parse(line, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("seq") || !parsed["seq"].is_number_unsigned()) {
            return std::nullopt;
        }
        seq = parsed["seq"].get<std::uint64_t>();
    }
    return std::pair{seq, digest.hex()};
}

// A line written through a buffer of bounded size, its hash made as it goes. A line of more than
// one piece is written by a thread of its own while this one hashes and fills the next piece, so
// that a line of hundreds of megabytes takes the time of the slower of the two, not of both.
class linewriter {
public:
    explicit linewriter(int into) : descriptor(into) {}
    linewriter(const linewriter &) = delete;
    linewriter &operator=(const linewriter &) = delete;
    ~linewriter() { end(); }
    // False once a write failed (`failure` tells why); nothing more is written then.
    bool put(std::string_view bytes) {
        if (failure != 0) {
            return false;
        }
        buffer.append(bytes);
        return buffer.size() < writtenpiece || flush();
    }
    // Writes the rest and the line break, which the hash leaves out; the line's hash.
    bool finish(std::string &ownhash) {
        if (failure != 0) {
            return false;
        }
        sum.add(buffer);
        ownhash = sum.hex();
        buffer += '\n';
        if (!waitwritten()) {
            return false;
        }
        writing.swap(buffer);
        write();
        return failure == 0;
    }
    std::atomic<int> failure = 0;

private:
    bool flush() {
        sum.add(buffer);
        if (!waitwritten()) {
            return false;
        }
        writing.swap(buffer);
        buffer.clear();
        if (!writer.joinable()) {
            try {
                writer = std::thread([this] { writeloop(); });
            } catch (const std::system_error &) {
                write(); // no thread to be had: written here
                return failure == 0;
            }
        }
        inflight = true;
        towrite.release();
        return true;
    }
    // The piece in `writing`, written; `failure` set where that failed.
    void write() {
        if (!files::writeall(descriptor, writing, trailfilename)) {
            failure = errno != 0 ? errno : EIO;
        }
        writing.clear();
    }
    void writeloop() {
        for (;;) {
            towrite.acquire();
            if (ending) {
                return;
            }
            write();
            written.release();
        }
    }
    // Waits for the piece being written; false where a write failed.
    bool waitwritten() {
        if (inflight) {
            written.acquire();
            inflight = false;
        }
        return failure == 0;
    }
    void end() {
        waitwritten();
        if (writer.joinable()) {
            ending = true;
            towrite.release();
            writer.join();
        }
    }

    int descriptor;
    std::string buffer;  // being filled
    std::string writing; // being written, by the thread where there is one
    sha256sum sum;
    std::thread writer;
    std::binary_semaphore towrite{0};
    std::binary_semaphore written{0};
    bool inflight = false; // a piece is given to the thread and not yet written
    bool ending = false;
};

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
    if (files::readallat(descriptor, {&last, 1}, size - 1, trailfilename).value_or(0) != 1) {
        error = errno;
        close();
        return false;
    }
    if (last != '\n') {
        // A write cut short: its change was never made. Cut back to the last whole line.
        std::optional<off_t> torn = laststart(descriptor, size + 1);
        if (!torn || ftruncate(descriptor, *torn) != 0 || fdatasync(descriptor) != 0) {
            error = errno;
            close();
            return false;
        }
        size = *torn;
        if (size == 0) {
            return true;
        }
    }
    errno = 0;
    std::optional<off_t> start = laststart(descriptor, size);
    std::optional<std::pair<std::uint64_t, std::string>> entry;
    if (start) {
        entry = lastentry(descriptor, *start, size);
    }
    if (!entry) {
        error = errno; // 0 for a last line that is no entry
        close();
        return false;
    }
    seq = entry->first;
    hash = entry->second;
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
    // Without a data file, what a new file of the office takes: a group-shared one's members all
    // write the trail.
    bool given =
        hasdata ? fchmod(descriptor, mode) == 0
                : static_cast<bool>(files::sharenew(descriptor, S_IRGRP | S_IWGRP, trailfilename));
    if (!ownerkept || !given) {
        error = !ownerkept || errno == 0 ? EPERM : errno;
        ::unlink(trailfilename);
        close();
        return false;
    }
    madenow = true;
    return true;
}

pending trail::append(const event &what) { return appendline(what, {}, nullptr); }

pending trail::appendstreamed(const event &head, std::string_view key, const recordfeed &feed) {
    return appendline(head, key, &feed);
}

pending trail::appendline(const event &what, std::string_view key, const recordfeed *feed) {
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
    if (feed != nullptr) {
        line[std::string(key)] = json::array();
    }
    std::string text = line.dump();
    linewriter writer(descriptor);
    bool fed = true;
    if (feed != nullptr) {
        // The line up to its last array's "]}", each record, and the close: the bytes that
        // dumping the whole line would give.
        constexpr std::string_view close = "]}";
        writer.put(std::string_view(text).substr(0, text.size() - close.size()));
        bool first = true;
        fed = (*feed)([&](std::string_view record) {
            bool put = first || writer.put(",");
            first = false;
            return put && writer.put(record);
        });
        text = close;
    }
    int failure = fed ? 0 : errno;
    std::string ownhash;
    if (!fed || !writer.put(text) || !writer.finish(ownhash) || fdatasync(descriptor) != 0 ||
        (madenow && !files::syncdirectory())) {
        int unwritten = writer.failure;
        error = unwritten != 0 ? unwritten : failure != 0 ? failure : errno;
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
                       " event=" + text::escape(event, text::escaping::quoted);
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
