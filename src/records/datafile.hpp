// The data file "filename" in the working directory: the records one after another, in the
// order they were added, and nothing else. A trailing piece shorter than a record, as a crash
// in the middle of a write may leave, is never read as a record.
//
// The four ways of touching it:
//   the scan            openforreading, then readrecord until it returns false;
//   appendrecord        openforadding (creates the file, mode 0600), scans, then adds;
//   rewriteinplace      openforupdating, readrecord up to the record, then rewrites it;
//   dropbyid            a `tempcopy`: the file is copied to "temp" without the records of one
//                       ID, and "temp" is renamed over it.
// Every write is on disk (fsync) before it reports success; a failed one reports false and
// leaves the file holding exactly the records it held before.
#pragma once

#include "records/prisoner.hpp"

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace records {

inline constexpr const char *datafilename = "filename";
inline constexpr const char *tempfilename = "temp";

// An open data file and the position of a scan through its records. Closed on destruction.
class datafile {
public:
    datafile() = default;
    ~datafile();
    datafile(const datafile &) = delete;
    datafile &operator=(const datafile &) = delete;

    // The existing data file, for reading; false when it is absent or cannot be read.
    bool openforreading();
    // The data file for reading and adding, created with mode 0600 when absent.
    bool openforadding();
    // The existing data file, for reading and rewriting its records in place.
    bool openforupdating();
    bool isopen() const { return descriptor >= 0; }
    void close();
    // The permission bits of the open file.
    mode_t permissions() const;

    // The next readrecord returns the first record again.
    void rewind();
    // Reads the next whole record; false at the end of the file, or when a read fails, which
    // `failed` then tells.
    bool readrecord(prisoner &record);
    bool failed() const { return readfailed; }

    // Adds the record after the last whole record, over any trailing piece, and puts it on
    // disk. False when that failed; no part of the record is then left in the file.
    bool appendrecord(const prisoner &record);
    // Writes the record over the one that readrecord returned last, puts it on disk, and reads
    // it back into `record`. False when that failed; the old record is then left in place.
    bool rewriteinplace(prisoner &record);

private:
    bool open(int flags);
    // Writes the record at the offset and puts it on disk.
    bool writerecord(off_t offset, const prisoner &record);

    int descriptor = -1;
    bool created = false;     // this open made the file, whose name is not yet on disk
    std::vector<char> buffer; // file bytes read ahead, from `bufferoffset` on
    off_t bufferoffset = 0;
    std::size_t buffered = 0;
    off_t position = 0; // where the next record read begins
    bool readfailed = false;
};

// Rewriting the data file without the records of one ID: the data file is opened, "temp" is
// created, and `dropbyid` copies every other whole record to "temp" and renames "temp" over
// the data file. Unless that rename happened, "temp" is removed again on destruction, and the
// data file is never touched.
class tempcopy {
public:
    tempcopy() = default;
    ~tempcopy();
    tempcopy(const tempcopy &) = delete;
    tempcopy &operator=(const tempcopy &) = delete;

    // False when the data file is absent or cannot be read.
    bool opendatafile();
    // Creates "temp" empty (a "temp" left behind is replaced), mode 0600; false when it cannot.
    bool createtemp();
    // Copies, puts "temp" on disk with the data file's mode and renames it over the data file.
    // False when any step failed: the data file then holds every record it had.
    bool dropbyid(std::string_view id);

private:
    void discardtemp();

    datafile source;
    int temp = -1;
    bool tempexists = false;
};

} // namespace records
