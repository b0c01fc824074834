// A change made one way: the lock, the trail, the line, the change, and the line kept or cut.
#include "audit/change.hpp"

#include "audit/doubt.hpp"

namespace audit {

change::change(const actor &who, int datafile) {
    // The trail is taken before the lock: whatever stands in its place is refused at once, and
    // never holds the lock while it is waited on.
    if (!written.take()) {
        failed = written.why();
        return;
    }
    locked.emplace();
    if (!locked->held()) {
        failed = locked->failure();
        return;
    }
    if (!written.hold() || !written.open(who, datafile)) {
        failed = written.why();
        return;
    }
    if (written.lastseq() > 0 && written.lasthash() != locked->settled()) {
        if (std::optional<event> decision = decide(written)) {
            if (!written.note(*decision)) {
                failed = written.why();
                return;
            }
        }
        locked->settle(written.lasthash());
    }
}

records::changed change::refusal() const {
    if (locked && !locked->held()) {
        return records::lockrefusal(*locked);
    }
    return unnoted(); // the trail could not be read, or cannot take the line
}

pending change::begin(const event &what) {
    if (failed) {
        return {};
    }
    pending line = written.append(what);
    if (!line) {
        failed = written.why();
    }
    return line;
}

void change::settle(pending &line, bool made) {
    if (!made) {
        line.undo();
        return;
    }
    line.keep();
    locked->settle(written.lasthash());
}

records::changed change::unnoted() const { return {records::change::unnoted, failed}; }

files::result<> change::note(const event &what) {
    pending line = begin(what);
    if (!line) {
        return failed;
    }
    settle(line, true);
    return files::done{};
}

records::changed change::putinplace(const records::newfile &made, pending line) {
    records::changed put = made.putinplace();
    if (line) {
        settle(line, put == records::change::done);
    }
    return put;
}

records::changed change::replace(const records::newfile &made, const event *what) {
    if (failed) {
        return refusal();
    }
    if (records::changed kept = made.keepaccess(); kept != records::change::done) {
        return kept;
    }
    pending line;
    if (what != nullptr && !(line = begin(*what))) {
        return unnoted();
    }
    return putinplace(made, std::move(line));
}

records::changed change::replace(const records::newfile &made, const event &head,
                                 std::string_view key, const recordfeed &feed) {
    if (failed) {
        return refusal();
    }
    if (records::changed kept = made.keepaccess(); kept != records::change::done) {
        return kept;
    }
    pending line = written.appendstreamed(head, key, feed);
    if (!line) {
        failed = written.why();
        return unnoted();
    }
    return putinplace(made, std::move(line));
}

} // namespace audit
