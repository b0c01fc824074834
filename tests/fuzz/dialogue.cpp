// Runs the program's own menu loop, the session's, on in-memory input, so the dialogue under test
// is the program's, not a copy of it.
#include "fuzz/dialogue.hpp"

#include "audit/trail.hpp"
#include "console/channel.hpp"
#include "console/console.hpp"
#include "files/changelock.hpp"
#include "fuzz/workspace.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "screens/signedin.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fuzzing {
namespace {

// Notes every line typed at the ID prompt of an edit or a delete: the only records the
// dialogue may change or remove.
class watchingchannel final : public console::streamchannel {
public:
    explicit watchingchannel(std::string_view given) : input(given) {}

    bool write(std::string_view bytes) override {
        written.append(bytes);
        return true;
    }

    console::arrival takeline(std::string &line) override {
        console::arrival got = console::streamchannel::takeline(line);
        std::string typed = line.substr(0, line.find('\n'));
        for (std::string_view prompt :
             {"\n\tENTER ID:", "\n\tENTER THE ID OF RECORD TO BE DELETED:"}) {
            if (written.ends_with(prompt)) {
                named.insert(typed);
            }
        }
        return got;
    }

    std::set<std::string> named;

protected:
    console::arrival fill(std::string &into) override {
        if (input.empty()) {
            return console::arrival::endofinput;
        }
        into.append(input);
        input.clear();
        return console::arrival::bytes;
    }

private:
    std::string input;
    std::string written;
};

std::vector<records::prisoner> fixture() {
    std::vector<records::prisoner> records(3);
    for (std::size_t each = 0; each < records.size(); ++each) {
        records::setfield(records[each].id, std::to_string(each + 1));
        records::setfield(records[each].name, "NAME" + std::to_string(each + 1));
    }
    std::memset(records[2].crime, 'C', sizeof records[2].crime); // no zero byte
    return records;
}

std::string bytesof(const std::vector<records::prisoner> &records) {
    return {reinterpret_cast<const char *>(records.data()), records.size() * records::recordsize};
}

// The login the delete screen asks for.
void prepare() {
    files::changelock lock;
    require(settings::writefile({cheaplogin("warden", "abcd")}, std::nullopt, lock) &&
                settings::load(),
            "the login settings");
    screens::signin("warden");
}

} // namespace

void rundialogue(std::string_view input) {
    enterworkspace("dialogue", prepare);
    std::vector<records::prisoner> before = fixture();
    writefile(records::datafilename, bytesof(before));
    ::unlink(audit::trailfilename); // each run's changes begin a trail of their own
    watchingchannel channel(input);
    console::attach(channel);
    try {
        session::menu();
    } catch (const console::sessionend &) {
    }
    console::detach();

    std::string after = readfile(records::datafilename);
    require(after.size() % records::recordsize == 0, "the data file holds whole records");
    require(!present(records::tempfilename), "no temp is left");
    // The records kept come first, in their order; what follows was added.
    std::size_t at = 0;
    for (const records::prisoner &record : before) {
        std::string id(records::fieldtext(record.id));
        bool deletedornamed = channel.named.contains(id);
        std::string_view original(reinterpret_cast<const char *>(&record), records::recordsize);
        if (at + records::recordsize <= after.size() &&
            after.compare(at, records::recordsize, original) == 0) {
            at += records::recordsize;
            continue;
        }
        require(deletedornamed, "a record that no edit or delete named is unchanged");
        if (at + records::recordsize <= after.size() &&
            std::string_view(after).substr(at, id.size() + 1) ==
                std::string_view(original).substr(0, id.size() + 1)) {
            at += records::recordsize; // edited in place: its ID stays
        }
    }
}

} // namespace fuzzing
