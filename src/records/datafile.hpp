// The data file "filename" in the working directory: the records one after another, in the
// order they were added, and nothing else. A trailing piece shorter than a record, as a crash
// in the middle of a write may leave, is never read as a record.
//
// The four ways of touching it:
//   the scan            openreading, then readrecord until it returns false;
//   appendrecord        openadding (creates the file, mode 0600), scans, then adds;
//   rewriteinplace      openupdating, nextwithid finds the record and where it lies, then
//                       rewriteinplace writes it there;
//   the delete          a `removal`: `prepare` copies the file without the records of one ID
//                       into a `newfile`, which `keepaccess` and `putinplace` put in its
//                       place, as they do the tools' rewrites.
// Every change is made by a holder of the `changelock` (an audit::change), and takes no lock of
// its own. Every change is on disk (fsync or fdatasync) before it reports success; a failed one
// leaves the file holding exactly the records it held before. The one step not undone when it fails
// is the directory's sync after a delete's rename: the new file is named then, and should the
// directory not reach the disk, a crash brings back the old file whole.
//
// Other instances of the program may work in the same directory at the same time. Each change
// is made under the `changelock`, and is made to the file that is named "filename" at that
// moment, never to one that another instance's delete has renamed away: an add goes into the
// file now so named, after checking the records added there since its scan; an edit goes into
// the file now so named too, and is refused when that no longer holds the record it read where
// it read it; a delete copies the file now so named.
//
// Reading takes no change lock, so that one who may only read the records can, and a reader
// whose output is blocked holds no change up: a scan reads each block of records under a read
// lock of its bytes, and every add and edit writes its record under a write lock of the
// record's (files/rangelock.hpp). So a scan sees each record whole, as it was or as a change made
// meanwhile left it, and every record of the one file it opened, whatever a delete renamed over
// the name since.
//
// A "filename" that is a symbolic link is never opened: a delete's rename would replace the link,
// not the file it names. A delete gives the new file the old one's owner, group and access ACL,
// or refuses when the people the old file let in would be shut out.
#pragma once

#include "files/changelock.hpp"
#include "files/error.hpp"
#include "records/prisoner.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace records {

inline constexpr const char *datafilename = "filename";
inline constexpr const char *tempfilename = "temp";

// How a typed ID is compared with the records' IDs.
enum class lettercase { exact, ignored };

// How a change to the data file ended.
enum class change {
    done,      // made, and on disk
    failed,    // not made: a system call failed (the disk full, for one), which `changed` names
    busy,      // not made: another instance kept the file locked too long
    duplicate, // not made: the ID has been added meanwhile
    replaced,  // not made: another instance removed or changed the record, or moved another to
               // its place, since the record was read
    ownerlost, // not made: the new file could not keep the old one's owner, group or ACL,
               // and someone the old file let in would be shut out
    unnoted,   // not made: what it would remove could not be noted first (in the trail)
};

// How a change ended, and for one that failed, what failed.
struct changed {
    change result;
    files::error failure = {};

    friend bool operator==(const changed &ended, change outcome) { return ended.result == outcome; }
};

// A change that could not get the lock: busy, or failed; the lock's failure names why.
changed lockrefusal(const files::changelock &lock);

// Records read ahead at once, and written to a delete's new file from there: few system calls per
// scan, and small enough to stay in a core's second-level cache. Aligned to a cache line, since the
// kernel copies file pages several times slower into or out of memory not aligned to 32 bytes.
struct alignas(64) recordblock {
    static constexpr std::size_t count = 1024;
    prisoner records[count];
};

// A record that a scan found: the record where it lies in the read-ahead, valid until the next
// read or change, and where it begins in the file, valid as long as the file stays open.
struct found {
    const prisoner *record = nullptr; // null where no record was found
    off_t offset = 0;
    explicit operator bool() const { return record != nullptr; }
};

// What a scan through a large file tells of how far it has come. `due` is asked before each read
// ahead and must be cheap; only when it says yes is `show` told how many bytes of the file lie
// behind the scan. The screens pass one that draws the console's progress line; the tools and a
// default-made scan pass none, and nothing is told.
//
// `stop`, where given, is called before each read ahead of a scan that only reads, and may end
// the scan by throwing (the screens' ends the session at a termination signal, so that Ctrl-C
// ends a long search at once); never within a change, which is carried through once begun: an
// add's look at the records added since its scan, a delete's copy.
struct progress {
    bool (*due)() = nullptr;
    void (*show)(unsigned long long done, unsigned long long total) = nullptr;
    void (*stop)() = nullptr;
};

// An open data file and the position of a scan through its records. Closed on destruction.
class datafile {
public:
    datafile() = default;
    explicit datafile(progress shown) : told(shown) {}
    ~datafile();
    datafile(const datafile &) = delete;
    datafile &operator=(const datafile &) = delete;

    // The existing data file, for reading; false when it is absent or cannot be read.
    bool openreading();
    // The data file for reading and adding, created with mode 0600 when absent; the creation is
    // made under the `changelock`, which it takes, and on disk, or undone.
    bool openadding();
    // The same for a caller that holds the `changelock` already.
    bool opencreating();
    // The existing data file, for reading and rewriting its records in place.
    bool openupdating();
    void close();
    // Why the last open failed: its errno (ELOOP for a symbolic link), or none (0) where what is
    // named "filename" is no regular file, or where an add could not make the absent file.
    const files::error &openfailure() const { return openerror; }
    // The status of the open file; false when fstat fails.
    bool status(struct stat &into) const;
    // The open file itself, for reads at offsets of the caller's own (pread), which leave the
    // scan where it is; valid until the file is closed.
    int openfile() const { return descriptor; }

    // The next readrecord returns the first record again.
    void rewind();
    // Reads the next whole record; false at the end of the file, or when a read fails, which
    // `failed` then tells.
    bool readrecord(prisoner &record);
    // The same record where it lies in the read-ahead, for a scan that only looks at most
    // records: valid until the next read or change; null where readrecord gives false.
    const prisoner *nextrecord();
    // The next record whose ID equals the typed ID whole, and its offset; nothing found when no
    // later record has it.
    found nextwithid(std::string_view id, lettercase compared);
    // The records of the read-ahead from the position on, the position moved past them: a copy
    // takes the file a block at a time. Valid until the next read or change; empty where
    // readrecord gives false.
    std::span<const prisoner> nextrecords();
    bool failed() const { return readfailed; }

    // Adds the record after the last whole record, over any trailing piece, and puts it on
    // disk, unless a record with its ID is there: the caller's scan has checked the records up
    // to its end, and this checks those added since. When it is not done, no part of the
    // record is left in the file.
    changed appendrecord(const prisoner &record);
    // The same for several records at once, all added or none; records of one ID among them
    // are no duplicates of each other.
    changed appendrecords(std::span<const prisoner> added);
    // Writes the record over the one at the offset (where `nextwithid` found it), puts it on
    // disk, and reads it back into `record`; refused as replaced unless the file still holds
    // `shown` there, the record as it was read, so that no change made meanwhile by another
    // instance is undone. Where the file is no longer the one named "filename", the one so named
    // now (never through a link) is opened in its place, compared and written. An offset that is
    // no record's start fails. When it is not done, the old record is left in place.
    changed rewriteinplace(off_t offset, const prisoner &shown, prisoner &record);

private:
    bool open(int flags);
    // Whether the read-ahead holds the whole record at the position, reading ahead if need be.
    bool holdsrecordat();
    // The next record whose ID the test accepts.
    template <class matching> found nextmatching(matching matches);
    // Whether the open file is still the one named "filename".
    bool stillnamed() const;
    // Whether a whole record from `from` on has the ID.
    bool hasidafter(off_t from, std::span<const char> id);
    // Writes the record at the offset, under a write lock of its bytes, and puts it on disk:
    // done, busy (readers held the bytes too long) or failed.
    changed writerecord(off_t offset, const prisoner &record);
    changed writerecords(off_t offset, std::span<const prisoner> written);

    progress told;
    int descriptor = -1;
    int openflags = 0;
    bool created = false; // this open made the file, whose name is not yet on disk
    files::error openerror;
    std::unique_ptr<recordblock> readahead; // the file's records from `bufferoffset` on
    off_t bufferoffset = 0;
    std::size_t buffered = 0;
    off_t position = 0;    // where the next record read begins
    off_t checkedupto = 0; // a scan from the first record has seen every ID before this
    bool readfailed = false;
};

// Gives a new file that is to replace another (open at the descriptor) the owner and group of the
// one it replaces, whose status is `old`, or keeps at least the group where this user may not give
// a file away; false when someone the old file let in would lose access. Every rewrite of the
// data file, the program's and the administrator's tools', goes through it before its rename.
bool keepowner(int descriptor, const struct stat &old);

// Gives a new file that is to replace the data file (open for writing at the descriptor, with no
// name yet: `makeunnamed`) the mode and, where there is an old data file (`old`, its status; null
// for none), its owner and group (see keepowner) and its access ACL where that names more than the
// mode bits do, read from the old file itself, open at `oldfile` (the one that was copied). Done,
// failed, or ownerlost where the new file cannot keep them. The first of the two steps that put
// every new data file in place, the delete's, the repair's and the import's: each writes its line
// in the trail between them, so that a change refused for its owner is refused with nothing noted.
changed keepaccess(int descriptor, mode_t mode, const struct stat *old, int oldfile);

// The second step: the new file, its access kept, is synced, linked as "temp" only now, renamed
// over the data file, and the directory synced. Done or failed. Under the `changelock`; unless
// done, the data file is as it was and no "temp" is left. The descriptor stays open.
changed putinplace(int descriptor);

// The data file opened for its status alone (mode, owner and group, which a new trail or lock
// file takes), never through a link; `get` is -1 where there is no regular file so named. Closed
// on destruction.
class statusfile {
public:
    statusfile();
    ~statusfile();
    statusfile(const statusfile &) = delete;
    statusfile &operator=(const statusfile &) = delete;
    int get() const { return descriptor; }

private:
    int descriptor;
};

// A new file for `putinplace`, open for writing (and reading where asked) and with no name
// (O_TMPFILE in the working directory, mode 0600), so that a run killed before it is in place
// leaves nothing behind; -1 with errno when it cannot be made.
int makeunnamed(bool readable = false);

// A new data file, made whole before it takes the old one's place: the delete's copy, the
// repair's rewrite, the import's records. Its maker writes it; then, under the `changelock`,
// `keepaccess` gives it what it keeps of the file it replaces and `putinplace` renames it over
// the data file. The change's line goes into the trail between the two (audit::change::replace),
// so that a change refused for the owner is refused with nothing noted. Closed on destruction
// where it made the file.
class newfile {
public:
    newfile() = default;
    ~newfile();
    newfile(const newfile &) = delete;
    newfile &operator=(const newfile &) = delete;

    // Makes the file with no name (`makeunnamed`): false with errno where it cannot be made.
    bool make(bool readable = false);
    // Takes a file made and closed elsewhere.
    void borrow(int made);
    int get() const { return descriptor; }
    // What it keeps of the data file it replaces: the mode and, where there is an old file, its
    // status and the file itself, open (see keepaccess).
    void replacing(mode_t kept, const struct stat *replaced, int replacedfile);
    changed keepaccess() const;
    changed putinplace() const;

private:
    int descriptor = -1;
    bool owned = false;
    mode_t mode = 0600;
    struct stat old {};
    bool hasold = false;
    int oldfile = -1;
};

// Deleting the records of one ID: the data file is opened, a "temp" left behind is cleared away,
// and `prepare` copies every other whole record into a new file with no name, which is then put
// in place of the data file. Nothing of a copy that fails is left, and the data file is
// untouched. "temp" is only ever linked, renamed or removed under the `changelock`, so that two
// deletes never share one.
class removal {
public:
    removal() = default;
    // The copy's scan of the data file tells its progress as `datafile` does; being a change,
    // it is never stopped.
    explicit removal(progress shown) : source({shown.due, shown.show}) {}
    removal(const removal &) = delete;
    removal &operator=(const removal &) = delete;

    // False when the data file is absent or cannot be read; `openfailure` then says why.
    bool opendatafile();
    const files::error &openfailure() const { return source.openfailure(); }
    // The data file opened, as `datafile::openfile`.
    int openfile() const { return source.openfile(); }
    // Removes a "temp" left behind by a run that ended early, under the lock, so that nothing
    // is in the way of the name when the new file is linked: done or failed.
    changed cleartemp();
    // After a failed cleartemp: the file type of what stands in the way under the name "temp"
    // (S_IFDIR for a directory), or 0 where nothing of another type does.
    mode_t tempblocker() const { return blocker; }
    // Copies the data file as it is now named, without the ID's records, into a new file that
    // is to replace it with its mode, owner and group (`copy`), the ID's records, whole and in
    // the order of the file, into `removed`: done or failed. Under the lock.
    changed prepare(std::string_view id);
    newfile &copy() { return made; }
    std::span<const prisoner> removed() const { return gone; }

private:
    // Writes the data file's records without the ID's to the empty file, in their order, and
    // the ID's records into `removed` where it is given; false when a read or a write fails.
    bool copyothers(int into, std::string_view id, std::vector<prisoner> *removed);

    datafile source;
    newfile made;
    std::vector<prisoner> gone;
    mode_t blocker = 0;
};

} // namespace records
