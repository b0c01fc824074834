// Reading the trail back: printing it, a record's history, the verification of the chain and of
// the data file against it, and putting back the records of a delete. Each streams the trail a
// block at a time, holding no more of it than its longest line, so that a trail of millions of
// lines is read in about the time its bytes take.
#pragma once

#include "audit/entry.hpp"
#include "commandline/exitstatus.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace review {

using audit::json;
using audit::linekind;
using audit::zerohash;

// A batch of whole lines of the trail as read, without their line breaks.
struct linebatch {
    // The bytes, not cleared before they are read into (the reads are most of a reader's time).
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0, room = 0;
    std::vector<std::string_view> lines;
    // The lines longer than a line may be, by their index in `lines` (where they stand empty),
    // with their hashes: never held, only hashed as they go by.
    std::vector<std::pair<std::size_t, std::array<char, 64>>> toolong;
    std::uint64_t first = 1;                                 // the number of its first line
    std::vector<std::pair<std::size_t, std::size_t>> places; // of the lines, while read

    void reserve(std::size_t wanted);
};

// The one reader of the trail: its lines from an open descriptor, a batch at a time, holding no
// more than a batch and one line of at most `linelimit`. A longer line is hashed as it goes by and
// given as too long, except in a trail that has no first line of the format (written before
// lines were bounded), whose long lines are given whole. A last piece without a line break is
// given as a line, and `torn` then tells so.
class trailreader {
public:
    explicit trailreader(int opened) : descriptor(opened) {}
    // The next batch of lines, about `batchbytes` of them (none at the end); false when a read
    // fails (errno tells why).
    bool next(linebatch &into);
    bool ended() const { return end && leftover.empty(); }
    bool torn() const { return tornlast; }

    static constexpr std::size_t batchbytes = std::size_t{1} << 19;

private:
    bool readmore(linebatch &into);

    int descriptor;
    std::string leftover;
    bool end = false;
    bool tornlast = false;
    std::uint64_t count = 0;     // lines given so far
    std::optional<bool> bounded; // whether long lines are refused, once the first line is read
    std::unique_ptr<audit::sha256sum> along; // the hash of a long line going by
};

// What the chain of lines says of each: checks seq and prev line by line, and names each line
// that was changed, removed, inserted or moved, by its line number.
class chaincheck {
public:
    // Takes the next line: its own hash, what it is, and its seq and prev where it is an entry.
    void take(std::uint64_t number, std::string_view ownhash, linekind kind, std::uint64_t seq,
              std::string_view prev);
    // A last line without its line break.
    void notetorn(std::uint64_t number);
    // The findings, once every line is taken.
    const std::vector<std::string> &findings();

private:
    void settle(bool nextlinked);

    std::string lasthash = zerohash;
    std::uint64_t lastseq = 0;
    bool first = true;
    bool headed = false; // the trail begins with a line of its format
    // A line whose prev is not the hash of the line before: that line was changed, or its own
    // prev was, which the next line tells (it does not carry the hash of a changed line either).
    std::optional<std::uint64_t> unlinked;
    std::vector<std::string> found;
};

// Which lines to show: all of them, or those of one ID, one officer, from one time on.
struct selection {
    std::optional<std::string> id;
    std::optional<std::string> officer;
    std::optional<std::string> since; // as written in `time`, or a prefix of it (a day)
    bool asstored = false;            // the lines as they are in the trail (JSON Lines)
};

// Whether the text is a time that --since takes: YYYY-MM-DD, optionally followed by
// THH:MM, THH:MM:SS or THH:MM:SSZ.
bool sincevalid(std::string_view since);

// The line as readable text: seq, time, event, ID, who, and what changed; `carried` the records
// of the change's part lines before it.
std::string readableline(const json &line, std::uint64_t carried = 0);

// Prints the chosen lines on standard output, newest last; with an ID in text form, each version
// of the record after each of its events too.
int printtrail(const selection &chosen);
// Checks the chain and the data file against the trail, taking no change lock.
int verifytrail();
// Puts back the records that the delete at that seq removed, after the records there now, as an
// event of its own; refused while the file holds any of their IDs again.
int restoredelete(std::uint64_t seq);

} // namespace review
