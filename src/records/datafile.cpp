// Access to the data file, record by record, with every change put on disk before it counts.
#include "records/datafile.hpp"

#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "files/rangelock.hpp"
#include "text/text.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace records {
namespace {

constexpr mode_t privatemode = S_IRUSR | S_IWUSR;
static_assert(std::string_view(datafilename) == files::lockeddatafile,
              "a new lock file takes its access from the data file");

// One record's bytes. Through the library's copy, since a memcpy of this constant size compiles
// to `rep movsq`, whose start costs more than the copy itself on the processors measured.
void copyrecord(const prisoner &from, prisoner &to) {
    std::copy_n(reinterpret_cast<const char *>(&from), recordsize, reinterpret_cast<char *>(&to));
}

char *bytesof(recordblock &block) { return reinterpret_cast<char *>(block.records); }

constexpr off_t wholerecords(off_t size) {
    return size / static_cast<off_t>(recordsize) * static_cast<off_t>(recordsize);
}

off_t pagebytes() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? size : 4096;
}

// Closes the descriptor unless it is closed already, and marks it closed.
void closeonce(int &descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool sameinode(const struct stat &one, const struct stat &other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the user is a member of the group, as its primary group or a supplementary one; false
// for a user the system does not know.
bool ingroup(uid_t user, gid_t group) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (entry.pw_gid == group) {
        return true;
    }
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::ranges::find(groups, group) != groups.end();
}

} // namespace

datafile::~datafile() { close(); }

bool datafile::open(int flags) {
    close();
    created = false;
    openflags = flags;
    // O_NONBLOCK: a FIFO in the data file's place must not hold the program up, and is then
    // refused below as no regular file; regular files ignore the flag. O_NOFOLLOW: a link is
    // refused (ELOOP).
    constexpr int always = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    descriptor = ::open(datafilename, (flags & ~O_CREAT) | always);
    if (descriptor < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
        descriptor = ::open(datafilename, flags | O_EXCL | always, privatemode);
        created = descriptor >= 0;
        // A group-shared office's members all change the records.
        if (created) {
            files::sharenew(descriptor, S_IRGRP | S_IWGRP, datafilename);
        }
        if (descriptor < 0 && errno == EEXIST) { // another instance created it just now
            descriptor = ::open(datafilename, (flags & ~O_CREAT) | always);
        }
    }
    openerror = {};
    if (descriptor < 0) {
        openerror = files::posixerror("cannot be opened", datafilename, errno);
        return false;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close();
        openerror = files::failure("is no regular file", datafilename);
        return false;
    }
    if (!readahead) {
        readahead = std::make_unique_for_overwrite<recordblock>();
    }
    checkedupto = 0;
    rewind();
    return true;
}

bool datafile::openreading() { return open(O_RDONLY); }
bool datafile::openadding() {
    bool opened = open(O_RDWR);
    if (!opened && openerror.errnum == ENOENT) {
        // Made under the lock, so that a failure removes the new file before anyone uses it.
        files::changelock lock;
        opened = lock.held() && opencreating();
        if (!opened) {
            // The file is absent: a failure to make it is no reason about a file.
            openerror = files::failure("cannot be made", datafilename);
        }
    }
    openflags = O_RDWR | O_CREAT; // an add re-creates a file removed meanwhile
    return opened;
}
bool datafile::opencreating() {
    assert(files::changelock::heldhere());
    bool opened = open(O_RDWR | O_CREAT);
    {
        if (opened && created && !files::syncdirectory()) {
            unlink(datafilename);
            close();
            opened = false;
        }
        created = false;
    }
    openflags = O_RDWR | O_CREAT;
    return opened;
}
bool datafile::openupdating() { return open(O_RDWR); }

void datafile::close() { closeonce(descriptor); }

bool datafile::status(struct stat &into) const { return fstat(descriptor, &into) == 0; }

bool datafile::stillnamed() const {
    struct stat opened {};
    struct stat named {};
    return fstat(descriptor, &opened) == 0 && lstat(datafilename, &named) == 0 &&
           sameinode(opened, named);
}

void datafile::rewind() {
    position = 0;
    bufferoffset = 0;
    buffered = 0;
    readfailed = false;
}

bool datafile::holdsrecordat() {
    off_t end = bufferoffset + static_cast<off_t>(buffered);
    if (position >= bufferoffset && position + static_cast<off_t>(recordsize) <= end) {
        return true;
    }
    if (told.stop != nullptr) {
        told.stop();
    }
    if (told.due != nullptr && told.due()) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0) {
            told.show(static_cast<unsigned long long>(position),
                      static_cast<unsigned long long>(status.st_size));
        }
    }
    // Under a read lock of the block: an edit or an add of another instance is either in it
    // whole or not at all.
    files::result<std::size_t> got = files::readlocked(
        descriptor, {bytesof(*readahead), sizeof(recordblock)}, position, datafilename);
    bufferoffset = position;
    buffered = got.value_or(0);
    if (!got) {
        readfailed = true;
        return false;
    }
    if (buffered < recordsize) {
        // A scan from the first record has now seen every ID in the file.
        checkedupto = position;
        return false;
    }
    return true;
}

const prisoner *datafile::nextrecord() {
    if (!holdsrecordat()) {
        return nullptr;
    }
    auto index = static_cast<std::size_t>(position - bufferoffset) / recordsize;
    position += static_cast<off_t>(recordsize);
    return &readahead->records[index];
}

std::span<const prisoner> datafile::nextrecords() {
    if (!holdsrecordat()) {
        return {};
    }
    auto first = static_cast<std::size_t>(position - bufferoffset) / recordsize;
    std::size_t last = buffered / recordsize;
    position = bufferoffset + static_cast<off_t>(last * recordsize);
    return {readahead->records + first, last - first};
}

template <class matching> found datafile::nextmatching(matching matches) {
    // Through the read-ahead a block at a time, so that each record costs one comparison.
    while (holdsrecordat()) {
        std::size_t first = static_cast<std::size_t>(position - bufferoffset) / recordsize;
        std::size_t last = buffered / recordsize;
        for (std::size_t at = first; at < last; ++at) {
            if (matches(readahead->records[at].id)) {
                off_t offset = bufferoffset + static_cast<off_t>(at * recordsize);
                position = offset + static_cast<off_t>(recordsize);
                return {&readahead->records[at], offset};
            }
        }
        position = bufferoffset + static_cast<off_t>(last * recordsize);
    }
    return {};
}

found datafile::nextwithid(std::string_view id, lettercase compared) {
    if (compared == lettercase::exact) {
        return nextmatching([id](std::span<const char> stored) { return fieldequals(stored, id); });
    }
    // The typed ID folded once, not again for every record.
    std::string typed(id);
    std::ranges::transform(typed, typed.begin(), text::foldcase);
    return nextmatching([&typed](std::span<const char> stored) {
        return comparing::textequals(
            stored, typed, [](char mine, char folded) { return text::foldcase(mine) == folded; });
    });
}

bool datafile::readrecord(prisoner &record) {
    const prisoner *next = nextrecord();
    if (next == nullptr) {
        return false;
    }
    copyrecord(*next, record);
    return true;
}

bool datafile::hasidafter(off_t from, std::span<const char> id) {
    position = from;
    buffered = 0;
    // Part of an add, which is carried through once begun: this scan is never stopped.
    void (*stop)() = std::exchange(told.stop, nullptr);
    bool found = static_cast<bool>(nextwithid(fieldtext(id), lettercase::exact));
    told.stop = stop;
    return found;
}

namespace {

// A change that failed at a system call, which has just set errno.
changed failedat(std::string_view doing, std::string_view file) {
    return {change::failed, files::posixerror(doing, file, errno)};
}

} // namespace

changed datafile::writerecord(off_t offset, const prisoner &record) {
    return writerecords(offset, {&record, 1});
}

changed datafile::writerecords(off_t offset, std::span<const prisoner> written) {
    buffered = 0; // what was read ahead may now be out of date
    std::string_view bytes(reinterpret_cast<const char *>(written.data()),
                           written.size() * recordsize);
    {
        // Readers that take no change lock see each record whole: the old one or this.
        files::rangelock writing(descriptor, offset, static_cast<off_t>(bytes.size()));
        if (!writing.held()) {
            return writing.busy() ? changed{change::busy}
                                  : failedat("cannot be locked", datafilename);
        }
        if (!files::writeallat(descriptor, bytes, offset, datafilename)) {
            return failedat("cannot be written", datafilename);
        }
    }
    // fdatasync: the records and the file's length reach the disk, without waiting for
    // timestamps that no reader needs.
    if (fdatasync(descriptor) != 0) {
        return failedat("cannot be written", datafilename);
    }
    return {change::done};
}

changed lockrefusal(const files::changelock &lock) {
    return {lock.busy() ? change::busy : change::failed, lock.failure()};
}

changed datafile::appendrecord(const prisoner &record) { return appendrecords({&record, 1}); }

changed datafile::appendrecords(std::span<const prisoner> added) {
    assert(files::changelock::heldhere());
    // A delete elsewhere may have replaced the file since it was opened: add to the new one.
    if ((descriptor < 0 || !stillnamed()) && !open(openflags)) {
        return {change::failed, openerror};
    }
    for (std::size_t at = 0; at < added.size(); ++at) {
        bool seen = std::any_of(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(at),
                                [&](const prisoner &earlier) {
                                    return fieldtext(earlier.id) == fieldtext(added[at].id);
                                });
        if (!seen && hasidafter(checkedupto, added[at].id)) {
            return {change::duplicate};
        }
    }
    if (readfailed) {
        return failedat("cannot be read", datafilename);
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return failedat("cannot be looked at", datafilename);
    }
    off_t offset = wholerecords(status.st_size);
    changed written = writerecords(offset, added);
    if (written == change::done && (!created || files::syncdirectory())) {
        created = false;
        checkedupto = offset + static_cast<off_t>(added.size() * recordsize);
        return {change::done};
    }
    // Whatever part of the record reached the file goes again, and so does a file this add made.
    changed failed =
        written == change::done ? failedat("cannot be written", datafilename) : written;
    if (created) {
        unlink(datafilename);
        return failed;
    }
    if (ftruncate(descriptor, offset) == 0) {
        fdatasync(descriptor);
    }
    return failed;
}

changed datafile::rewriteinplace(off_t offset, const prisoner &shown, prisoner &record) {
    assert(files::changelock::heldhere());
    if (offset < 0 || offset % static_cast<off_t>(recordsize) != 0) {
        return {change::failed, files::failure("holds no record at the offset", datafilename)};
    }
    // A delete, an import or a repair elsewhere may have put a new file in its place meanwhile,
    // which stands as long as it holds the record where it was found: the edit goes there.
    if (!stillnamed() && !open(openflags)) {
        if (openerror.errnum == ENOENT) {
            return {change::replaced}; // removed: the record is no longer there
        }
        return {change::failed, openerror};
    }
    prisoner previous{};
    files::result<std::size_t> got = files::readallat(
        descriptor, {reinterpret_cast<char *>(&previous), recordsize}, offset, datafilename);
    if (!got) {
        return failedat("cannot be read", datafilename);
    }
    if (*got != recordsize || std::memcmp(&previous, &shown, recordsize) != 0) {
        return {change::replaced}; // gone or written anew meanwhile: this edit would undo that
    }
    if (changed failed = writerecord(offset, record); failed != change::done) {
        writerecord(offset, previous);
        return failed;
    }
    // The record is on disk now; should reading it back fail, what was written stands for it.
    prisoner written = record;
    if (files::readallat(descriptor, {reinterpret_cast<char *>(&record), recordsize}, offset,
                         datafilename)
            .value_or(0) != recordsize) {
        record = written;
    }
    return {change::done};
}

bool keepowner(int descriptor, const struct stat &old) {
    if (fchown(descriptor, old.st_uid, old.st_gid) == 0) {
        return true;
    }
    // Not allowed to give the file away: this user owns it now, and the group must stay, with
    // the old owner keeping through the group or the others' bits what it could do before.
    if (fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) != 0) {
        return false;
    }
    mode_t ownerbits = (old.st_mode >> 6) & 07;
    mode_t keptbits = ingroup(old.st_uid, old.st_gid) ? (old.st_mode >> 3) & 07 : old.st_mode & 07;
    constexpr mode_t readwrite = 06;
    return (ownerbits & ~keptbits & readwrite) == 0;
}

namespace {

// Gives the new file the access ACL of the data file it replaces, open at `old`, where that has
// entries beyond its mode bits (the users and groups named in it besides the owner's): done,
// failed where the old ACL cannot be read, or ownerlost where the new file cannot take it, as the
// people it named would be shut out. A file system without ACLs has none to keep. Read from the
// file that was copied itself, never by its name, which may stand for another file by now. After
// the mode is set, since a change of mode changes an ACL's mask.
changed keepacl(int descriptor, int old) {
    int extended = acl_extended_fd(old);
    if (extended == 0 || (extended < 0 && errno == ENOTSUP)) {
        return {change::done};
    }
    if (extended < 0) {
        return failedat("cannot be looked at", datafilename);
    }
    acl_t access = acl_get_fd(old);
    if (access == nullptr) {
        return failedat("cannot be looked at", datafilename);
    }
    changed ended = {change::done};
    if (acl_set_fd(descriptor, access) != 0) {
        ended = {change::ownerlost,
                 files::posixerror("cannot be given the ACL", tempfilename, errno)};
    }
    acl_free(access);
    return ended;
}

} // namespace

changed keepaccess(int descriptor, mode_t mode, const struct stat *old, int oldfile) {
    if (old != nullptr && !keepowner(descriptor, *old)) {
        return {change::ownerlost};
    }
    if (fchmod(descriptor, mode) != 0) {
        return failedat("cannot be put on disk", tempfilename);
    }
    if (old != nullptr) {
        return keepacl(descriptor, oldfile);
    }
    return {change::done};
}

changed putinplace(int descriptor) {
    assert(files::changelock::heldhere());
    if (fsync(descriptor) != 0) {
        return failedat("cannot be put on disk", tempfilename);
    }
    if (unlink(tempfilename) != 0 && errno != ENOENT) {
        return failedat("cannot be removed", tempfilename);
    }
    std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, tempfilename, AT_SYMLINK_FOLLOW) != 0) {
        return failedat("cannot be linked", tempfilename);
    }
    if (std::rename(tempfilename, datafilename) != 0) {
        changed failed = failedat("cannot be renamed", tempfilename);
        unlink(tempfilename);
        return failed;
    }
    // Renamed: the records are in the file so named, whether or not the directory reaches the
    // disk now; should it not, a crash brings back the old file whole.
    files::syncdirectory();
    return {change::done};
}

statusfile::statusfile()
    : descriptor(::open(datafilename, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    struct stat status {};
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        descriptor = -1;
    }
}

statusfile::~statusfile() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

int makeunnamed(bool readable) {
    return ::open(".", O_TMPFILE | (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC, privatemode);
}

bool removal::opendatafile() { return source.openreading(); }

newfile::~newfile() {
    if (owned) {
        closeonce(descriptor);
    }
}

bool newfile::make(bool readable) {
    descriptor = makeunnamed(readable);
    owned = descriptor >= 0;
    return owned;
}

void newfile::borrow(int made) {
    descriptor = made;
    owned = false;
}

void newfile::replacing(mode_t kept, const struct stat *replaced, int replacedfile) {
    mode = kept;
    hasold = replaced != nullptr;
    if (hasold) {
        old = *replaced;
    }
    oldfile = replacedfile;
}

changed newfile::keepaccess() const {
    return records::keepaccess(descriptor, mode, hasold ? &old : nullptr, oldfile);
}

changed newfile::putinplace() const { return records::putinplace(descriptor); }

changed removal::cleartemp() {
    assert(files::changelock::heldhere());
    blocker = 0;
    if (unlink(tempfilename) != 0 && errno != ENOENT) {
        changed failed = failedat("cannot be removed", tempfilename);
        struct stat standing {};
        if (lstat(tempfilename, &standing) == 0 && !S_ISREG(standing.st_mode)) {
            blocker = standing.st_mode & S_IFMT;
        }
        return failed;
    }
    return {change::done};
}

bool removal::copyothers(int into, std::string_view id, std::vector<prisoner> *removed) {
    auto deleted = [id](const prisoner &record) { return fieldequals(record.id, id); };
    off_t written = 0;
    off_t started = 0; // the disk has been asked to write what comes before
    static const off_t pagesize = pagebytes();
    // A block of the data file at a time, its runs of kept records written straight from the
    // read-ahead.
    for (std::span<const prisoner> block = source.nextrecords(); !block.empty();
         block = source.nextrecords()) {
        auto run = std::ranges::find_if_not(block, deleted);
        if (removed != nullptr) {
            removed->insert(removed->end(), block.begin(), run);
        }
        while (run != block.end()) {
            auto end = std::find_if(run, block.end(), deleted);
            auto count = static_cast<std::size_t>(end - run) * recordsize;
            if (!files::writeallat(into, {reinterpret_cast<const char *>(&*run), count}, written,
                                   tempfilename)) {
                return false;
            }
            written += static_cast<off_t>(count);
            run = std::find_if_not(end, block.end(), deleted);
            if (removed != nullptr) {
                removed->insert(removed->end(), end, run);
            }
        }
        // The disk starts on each block now, while the copy goes on, rather than once the dirty
        // pages pass the kernel's threshold: otherwise most of a large file waits for writing
        // until late, and the disk stands idle meanwhile. The fsync that follows still puts
        // everything on disk; a failure here is the copy's failure all the same. Only whole
        // pages: the next block's first write goes on in the last one.
        off_t whole = written / pagesize * pagesize;
        if (whole > started &&
            sync_file_range(into, started, whole - started, SYNC_FILE_RANGE_WRITE) != 0) {
            return false;
        }
        started = std::max(started, whole);
    }
    if (source.failed()) {
        errno = EIO; // the data file could not be read to its end
        return false;
    }
    return true;
}

changed removal::prepare(std::string_view id) {
    assert(files::changelock::heldhere());
    gone.clear();
    // The file as it is named now, which another delete may have replaced meanwhile.
    if (!source.openreading()) {
        return {change::failed, source.openfailure()};
    }
    struct stat old {};
    if (!source.status(old)) {
        return failedat("cannot be looked at", datafilename);
    }
    if (!made.make()) {
        return failedat("cannot be copied", datafilename);
    }
    made.replacing(old.st_mode & 07777, &old, source.openfile());
    if (!copyothers(made.get(), id, &gone)) {
        return failedat("cannot be copied", datafilename);
    }
    return {change::done};
}

} // namespace records
