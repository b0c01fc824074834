// Reading the trail back: printing it, a record's history, the verification of the chain and of
// the data file against it, and putting back the records of a delete. Each streams the trail a
// block at a time, holding no more of it than its longest line, so that a trail of millions of
// lines is read in about the time its bytes take.
#pragma once

#include "audit/entry.hpp"
#include "commandline/exitstatus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audit {

// The lines of an open trail, one after another, without their line breaks.
class linereader {
public:
    explicit linereader(int opened) : descriptor(opened) {}
    // The next line, valid until the next call; false at the end or when a read fails. A last
    // piece without a line break is given as a line, and `torn` then tells so.
    bool next(std::string_view &line);
    bool failed() const { return readfailed; }
    bool torn() const { return tornlast; }
    std::uint64_t number() const { return count; } // the line last given, from 1

private:
    int descriptor;
    std::string buffer;
    std::size_t start = 0;
    bool ended = false;
    bool readfailed = false;
    bool tornlast = false;
    std::uint64_t count = 0;
};

// What the chain of lines says of each: checks seq and prev line by line, and names each line
// that was changed, removed, inserted or moved, by its line number.
class chaincheck {
public:
    // Takes the next line: its own hash, and its seq and prev where it is an entry (a JSON
    // object with both).
    void take(std::uint64_t number, std::string_view ownhash, std::optional<std::uint64_t> seq,
              std::string_view prev);
    // A last line without its line break.
    void notetorn(std::uint64_t number);
    const std::vector<std::string> &findings() const { return found; }

private:
    std::string lasthash = zerohash;
    std::uint64_t lastseq = 0;
    bool first = true;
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

// The line as readable text: seq, time, event, ID, who, and what changed.
std::string readableline(const json &line);

// Prints the chosen lines on standard output, newest last; with an ID in text form, each version
// of the record after each of its events too.
int printtrail(const selection &chosen);
// Checks the chain and the data file against the trail, taking no change lock.
int verifytrail();
// Puts back the records that the delete at that seq removed, after the records there now, as an
// event of its own; refused while the file holds any of their IDs again.
int restoredelete(std::uint64_t seq);

} // namespace audit
