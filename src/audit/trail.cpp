// Appending to the trail, and giving each kept line to the system log.
#include "audit/trail.hpp"

#include "files/changelock.hpp"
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
#include <functional>
#include <semaphore>
#include <system_error>
#include <thread>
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
           event == "deleterefused" || event == "setuprefused";
}

// The text of a value for the system log: escaped, on one line.
std::string logtext(const json &value) {
    std::optional<std::string> text = textfrom(value);
    return text ? text::escape(*text, text::escaping::quoted) : std::string("?");
}

// Where the trail's last line begins: after the line break before the one that ends the file,
// the file being `size` bytes long. Nothing when a read fails, or when the last line is longer
// than a line may be (errno then 0): no more than that is ever read.
std::optional<off_t> laststart(int descriptor, off_t size) {
    off_t end = size - 1; // the last line's line break
    off_t lowest = size > static_cast<off_t>(linelimit) ? size - static_cast<off_t>(linelimit) : 0;
    std::string piece;
    while (end > lowest) {
        off_t from = std::max(end > tailchunk ? end - tailchunk : 0, lowest);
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
    if (lowest > 0) {
        errno = 0;
        return std::nullopt;
    }
    return 0;
}

// The seq and the hash of the line from `start` to the line break that ends the file, read as
// every reader of the trail reads a line: nothing when a read fails (errno tells why) or the line
// is neither an entry nor the trail's first line (errno 0). The first line gives seq 0.
std::optional<std::pair<std::uint64_t, std::string>> lastentry(int descriptor, off_t start,
                                                               off_t size) {
    std::string line(static_cast<std::size_t>(size - 1 - start), '\0');
    if (files::readallat(descriptor, line, start, trailfilename).value_or(0) != line.size()) {
        return std::nullopt;
    }
    errno = 0;
    std::optional<json> parsed = parseline(line);
    linekind kind = parsed ? kindof(*parsed) : linekind::noentry;
    if (kind == linekind::head && start == 0) {
        return std::pair{std::uint64_t{0}, sha256hex(line)};
    }
    if (kind != linekind::entry) {
        return std::nullopt;
    }
    return std::pair{seqof(*parsed), sha256hex(line)};
}

// The lines of one change, chained and hashed in turn, written a megabyte or so at a time, so that
// a change of a line or two (and a new trail's first line) takes one write. A change of more is
// written by a thread of its own while this one hashes and fills the next piece, so that a change
// of hundreds of megabytes takes the time of the slower of the two, not of both.
class linewriter {
public:
    linewriter(int into, std::uint64_t lastseq, std::string lasthash)
        : descriptor(into), seq(lastseq), hash(std::move(lasthash)) {}
    linewriter(const linewriter &) = delete;
    linewriter &operator=(const linewriter &) = delete;
    ~linewriter() { end(); }
    // Adds the line and its line break; false once a write failed (`failure` tells why).
    bool put(std::string_view line) {
        if (failure != 0) {
            return false;
        }
        if (seq >= highestseq) {
            failure = EOVERFLOW;
            return false;
        }
        ++seq;
        return add(line);
    }
    // The trail's first line, which is no entry and takes no seq.
    bool puthead(std::string_view line) { return add(line); }
    // Writes what is left and waits for every write; false where one failed.
    bool finish() {
        if (failure != 0 || !waitwritten()) {
            return false;
        }
        writing.swap(buffer);
        buffer.clear();
        write();
        return failure == 0;
    }
    // The seq that the next line takes, and the hash it carries.
    std::uint64_t nextseq() const { return seq + 1; }
    const std::string &lasthash() const { return hash; }
    std::atomic<int> failure = 0;

private:
    bool add(std::string_view line) {
        hash = sha256hex(line);
        buffer.append(line);
        buffer += '\n';
        return buffer.size() < linelimit || flush();
    }
    // Gives the buffer to the writing thread, once the piece before it is written.
    bool flush() {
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
        files::result<> done = files::writeall(descriptor, writing, trailfilename);
        if (!done) {
            failure = done.why().errnum != 0 ? done.why().errnum : EIO;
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
    std::uint64_t seq;
    std::string hash;
    std::string buffer;  // being filled
    std::string writing; // being written, by the thread where there is one
    std::thread writer;
    std::binary_semaphore towrite{0};
    std::binary_semaphore written{0};
    bool inflight = false; // a piece is given to the thread and not yet written
    bool ending = false;
};

// Writes the change's lines: its records, in order, in as many part lines as they need, then the
// change's own line with the rest of them. A part line is
//   {"seq":S,"prev":H,"event":E,"part":K,KEY:[records]}
// with K counting from 1; the change's line is the event's line with "parts":N (how many part
// lines came before it) ahead of KEY, where there are any. Each line, its line break included,
// is at most `linelimit` long. False where a line could not be written or the feed failed.
bool writechange(linewriter &writer,
                 const std::function<json(std::uint64_t, const std::string &)> &lineat,
                 const std::string &eventname, std::string_view key, const recordfeed *records,
                 std::string &owntext) {
    if (records == nullptr) {
        owntext = lineat(writer.nextseq(), writer.lasthash()).dump();
        if (owntext.size() >= linelimit) {
            writer.failure = EMSGSIZE;
            return false;
        }
        return writer.put(owntext);
    }
    // The room for records in a part line: what its seq, prev, event and part take at most.
    std::string keytext = json(std::string(key)).dump();
    const std::size_t partroom =
        linelimit - 1 - 2 - 64 - std::size_t{2} * 20 - eventname.size() - keytext.size() -
        std::string_view(R"({"seq":,"prev":"","event":"","part":,:[)").size();
    std::string texts; // the records not yet written, joined by commas
    std::uint64_t parts = 0;
    auto flushpart = [&] {
        ++parts;
        std::string line = R"({"seq":)" + std::to_string(writer.nextseq()) + R"(,"prev":")" +
                           writer.lasthash() + R"(","event":)" + json(eventname).dump() +
                           R"(,"part":)" + std::to_string(parts) + "," + keytext + ":[" + texts +
                           "]}";
        texts.clear();
        return writer.put(line);
    };
    bool fed = (*records)([&](std::string_view record) {
        if (record.size() > partroom) {
            writer.failure = EMSGSIZE;
            return false;
        }
        if (!texts.empty() && texts.size() + 1 + record.size() > partroom && !flushpart()) {
            return false;
        }
        if (!texts.empty()) {
            texts += ',';
        }
        texts.append(record);
        return true;
    });
    if (!fed) {
        if (writer.failure == 0) {
            writer.failure = errno != 0 ? errno : EIO;
        }
        return false;
    }
    // The change's own line, with the records left where they fit, else after one more part.
    auto own = [&] {
        json line = lineat(writer.nextseq(), writer.lasthash());
        if (parts > 0) {
            line["parts"] = parts;
        }
        line[std::string(key)] = json::array();
        std::string made = line.dump();
        constexpr std::string_view close = "]}";
        made.insert(made.size() - close.size(), texts);
        return made;
    };
    owntext = own();
    if (owntext.size() >= linelimit) {
        if (texts.empty() || !flushpart()) {
            int unwritten = writer.failure;
            writer.failure = unwritten != 0 ? unwritten : EMSGSIZE;
            return false;
        }
        owntext = own();
    }
    return owntext.size() < linelimit && writer.put(owntext);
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

bool trail::take() {
    close();
    taken = true;
    error = 0;
    problem = {};
    // O_NONBLOCK: a FIFO in the trail's place must not hold the change up; it is refused below.
    descriptor = ::open(trailfilename, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return error == ENOENT;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISREG(status.st_mode) ? errno : 0;
        if (error == 0) {
            problem = files::failure("is no regular file", trailfilename);
        }
        close();
        return false;
    }
    return true;
}

bool trail::hold() {
    if (descriptor < 0 && (!take() || descriptor < 0)) {
        return descriptor >= 0 || error == ENOENT;
    }
    files::result<> locked = files::lockwhole(descriptor, trailfilename);
    if (!locked) {
        problem = locked.why();
        error = 0;
        close();
        return false;
    }
    return true;
}

bool trail::open(const actor &who, int data) {
    by = who;
    datafile = data;
    if (!taken && !take()) {
        return false;
    }
    taken = false; // the next open takes the trail afresh
    return descriptor < 0 ? error == ENOENT : readlast();
}

bool trail::readlast() {
    seq = 0;
    hash = zerohash;
    laststarts = size = 0;
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        error = errno;
        close();
        return false;
    }
    size = status.st_size;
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
    laststarts = *start;
    seq = entry->first;
    hash = entry->second;
    return true;
}

std::string trail::lasthead(std::size_t atmost) const {
    off_t length = size > laststarts ? size - 1 - laststarts : 0;
    std::string head(std::min(static_cast<std::size_t>(length), atmost), '\0');
    if (descriptor < 0 ||
        files::readallat(descriptor, head, laststarts, trailfilename).value_or(0) != head.size()) {
        return {};
    }
    return head;
}

std::string trail::linebefore(std::size_t atmost) const {
    std::optional<off_t> start =
        descriptor >= 0 && laststarts > 0 ? laststart(descriptor, laststarts) : std::nullopt;
    if (!start || static_cast<std::size_t>(laststarts - 1 - *start) > atmost) {
        return {};
    }
    std::string line(static_cast<std::size_t>(laststarts - 1 - *start), '\0');
    if (files::readallat(descriptor, line, *start, trailfilename).value_or(0) != line.size()) {
        return {};
    }
    return line;
}

std::string trail::lastline(std::size_t atmost, bool &whole) const {
    off_t length = size > laststarts ? size - 1 - laststarts : 0;
    whole = static_cast<std::size_t>(length) <= atmost;
    off_t read = whole ? length : static_cast<off_t>(atmost);
    std::string line(static_cast<std::size_t>(read), '\0');
    if (descriptor < 0 ||
        files::readallat(descriptor, line, size - 1 - read, trailfilename).value_or(0) !=
            line.size()) {
        return {};
    }
    return line;
}

files::error trail::why() const {
    if (problem) {
        return problem;
    }
    if (error == EOVERFLOW) {
        return files::failure("takes no more lines: the next seq would pass 2^63", trailfilename);
    }
    return error != 0
               ? files::posixerror("cannot be written", trailfilename, error)
               : files::failure("ends in a line that is no entry of the trail", trailfilename);
}

bool trail::create() {
    records::statusfile named;
    int from = datafile >= 0 ? datafile : named.get();
    struct stat data {};
    bool hasdata = from >= 0 && fstat(from, &data) == 0;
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
    // Locked as the trail found is; should another change have come in beside this one and
    // written to it first, the line follows that one's.
    files::result<> locked = files::lockwhole(descriptor, trailfilename);
    if (!locked) {
        problem = locked.why();
        error = 0;
        ::unlink(trailfilename);
        close();
        return false;
    }
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && status.st_size > 0) {
        madenow = false;
        return readlast();
    }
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
    // The event's records go one at a time, from the feed or from its own array of them.
    event head = what;
    std::string recordkey(key);
    json carried;
    for (const char *named : {"added", "removed", "restored"}) {
        auto found = head.details.find(named);
        if (feed == nullptr && found != head.details.end() && found->is_array()) {
            recordkey = named;
            carried = std::move(*found);
            head.details.erase(named);
            break;
        }
    }
    recordfeed texts;
    if (feed != nullptr) {
        texts = *feed;
    } else if (!recordkey.empty()) {
        texts = [&carried](const std::function<bool(std::string_view)> &each) {
            return std::all_of(carried.begin(), carried.end(),
                               [&each](const json &record) { return each(record.dump()); });
        };
    }
    linewriter writer(descriptor, seq, hash);
    if (madenow) {
        writer.puthead(headline(newidentifier()));
    }
    std::string owntext;
    errno = 0;
    bool written =
        writechange(
            writer,
            [&](std::uint64_t at, const std::string &prev) { return lineof(at, prev, by, head); },
            head.name, recordkey, texts ? &texts : nullptr, owntext) &&
        writer.finish() && fdatasync(descriptor) == 0 && (!madenow || files::syncdirectory());
    if (!written) {
        int unwritten = writer.failure;
        error = unwritten != 0 ? unwritten : errno != 0 ? errno : EIO;
        pendingfrom = seq;
        pendingprev = hash;
        pendingseq = seq + 1;
        undoline();
        return entry;
    }
    pendingfrom = seq;
    pendingprev = hash;
    pendinghash = writer.lasthash();
    pendingseq = writer.nextseq() - 1;
    pendinglog = logline(lineof(pendingseq, pendingprev, by, head), pendinghash);
    pendingpriority = logpriority(what.name);
    seq = pendingseq;
    hash = pendinghash;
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
        seq = pendingfrom;
        hash = pendingprev;
    }
    pendingseq = 0;
    return true;
}

namespace {

// The officer a tool's caller signed in as, for the lines of a run that names no other.
std::string signedofficer; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

} // namespace

void signin(std::string officer) { signedofficer = std::move(officer); }

json lineof(std::uint64_t seq, const std::string &prev, const actor &who, const event &what) {
    const std::string &officer = who.officer.empty() ? signedofficer : who.officer;
    json line = {{"seq", seq},
                 {"prev", prev},
                 {"time", utcnow()},
                 {"event", what.name},
                 {"officer", officer.empty() ? json(nullptr) : textvalue(officer)},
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
