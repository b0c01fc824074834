// Deciding from the data file whether the trail's last change was made. Each change leaves the
// data file in a way that tells: an add, an import and a restore end it with their records (they
// append, or put in place a copy that ends with them); an edit leaves its fields in the first
// record of its ID; a delete leaves no record of its ID; a repair leaves whole records and no
// "temp"; setup leaves a settings file written no earlier than its line.
#include "audit/doubt.hpp"

#include "files/files.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace audit {
namespace {

using records::prisoner;

// A line longer than this is read at its two ends alone: an import's of many records.
constexpr std::size_t wholeline = std::size_t{1} << 20;
constexpr std::size_t endpiece = 65536;

bool isnote(std::string_view event) {
    return event == "login" || event == "loginrefused" || event == "loginlocked" ||
           event == "deleterefused" || event == "decided";
}

// The data file's last whole record, where it has one.
std::optional<prisoner> lastrecord(records::datafile &data) {
    struct stat status {};
    if (!data.status(status) || status.st_size < static_cast<off_t>(records::recordsize)) {
        return std::nullopt;
    }
    off_t whole = status.st_size / static_cast<off_t>(records::recordsize) *
                  static_cast<off_t>(records::recordsize);
    prisoner record{};
    if (files::readallat(data.openfile(), {reinterpret_cast<char *>(&record), records::recordsize},
                         whole - static_cast<off_t>(records::recordsize), records::datafilename)
            .value_or(0) != records::recordsize) {
        return std::nullopt;
    }
    return record;
}

bool endswith(records::datafile &data, const prisoner &record) {
    std::optional<prisoner> last = lastrecord(data);
    return last && std::memcmp(&*last, &record, records::recordsize) == 0;
}

// The last record of the line's array under `key`, from the whole line or, for a long one, from
// its end, where the array is the line's last value.
std::optional<prisoner> lastlisted(const json &line, const std::string &tail, const char *key) {
    if (!line.is_null()) {
        const json &list = line.contains(key) ? line[key] : json();
        return list.is_array() && !list.empty() ? recordfrom(list.back()) : std::nullopt;
    }
    // A record is an object that begins with its ID; in a text that sequence is escaped.
    std::size_t begins = tail.rfind("{\"id\":");
    std::size_t ends = tail.rfind("]}");
    if (begins == std::string::npos || ends == std::string::npos || ends < begins) {
        return std::nullopt;
    }
    json record = json::parse(tail.substr(begins, ends - begins), nullptr, false);
    return record.is_discarded() ? std::nullopt : recordfrom(record);
}

// The first record of the ID in the data file, read a block at a time.
std::optional<prisoner> firstwithid(records::datafile &data, std::string_view id, bool &failed) {
    data.rewind();
    records::found match = data.nextwithid(id, records::lettercase::exact);
    failed = data.failed();
    return match ? std::optional<prisoner>(*match.record) : std::nullopt;
}

// Whether the record holds every field the edit's `after` gives.
bool holdsfields(const prisoner &record, const json &after) {
    if (!after.is_object()) {
        return false;
    }
    return std::ranges::all_of(after.items(), [&](const auto &item) {
        auto place =
            std::ranges::find(records::fieldplaces, item.key(), &records::fieldplace::name);
        return place != records::fieldplaces.end() && fieldvalue(place->in(record)) == item.value();
    });
}

// When the line was written, in seconds since the epoch; nothing where it does not say.
std::optional<std::time_t> linetime(const json &line) {
    std::tm parts{};
    std::string text = line.value("time", "");
    if (text.size() != 20 || strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
        return std::nullopt;
    }
    return timegm(&parts);
}

// Whether the change of the line was made, as the data file tells; nothing where it cannot be
// told (the data file unreadable, the line not as a change writes it). `before` is the line
// before it, whose records a change of several lines may have put there.
std::optional<bool> made(const std::string &event, const json &line, const std::string &tail,
                         const std::string &before) {
    records::datafile data;
    bool present = data.openreading();
    if (!present && data.openfailure().errnum != ENOENT) {
        return std::nullopt;
    }
    if (event == "add" || event == "import" || event == "restore") {
        std::optional<prisoner> last;
        if (event == "add") {
            last = line.contains("after") ? recordfrom(line["after"]) : std::nullopt;
        } else {
            const char *key = event == "import" ? "added" : "restored";
            last = lastlisted(line, tail, key);
            if (!last && line.is_object() && line.value("parts", 0U) > 0) {
                // Every record went into the part lines before the change's own.
                last = lastlisted(json::parse(before, nullptr, false), {}, key);
            }
        }
        if (!last) {
            return std::nullopt;
        }
        return present && endswith(data, *last);
    }
    if (event == "edit" || event == "delete") {
        std::optional<std::string> id =
            line.contains("id") ? textfrom(line["id"]) : std::optional<std::string>();
        if (!id) {
            return std::nullopt;
        }
        bool failed = false;
        std::optional<prisoner> found = present ? firstwithid(data, *id, failed) : std::nullopt;
        if (failed) {
            return std::nullopt;
        }
        if (event == "delete") {
            return !found;
        }
        return found && holdsfields(*found, line.contains("after") ? line["after"] : json());
    }
    if (event == "repair") {
        const json &changed = line.contains("changed") ? line["changed"] : json::array();
        struct stat status {};
        bool whole = !present || (data.status(status) &&
                                  status.st_size % static_cast<off_t>(records::recordsize) == 0);
        bool tempgone = access(records::tempfilename, F_OK) != 0;
        bool torn = false;
        bool temp = false;
        for (const json &each : changed) {
            std::string said = each.is_string() ? each.get<std::string>() : std::string();
            torn = torn || said.starts_with("dropped the torn tail");
            temp = temp || said == std::string("removed ") + records::tempfilename;
        }
        return (!torn || whole) && (!temp || tempgone);
    }
    if (event == "setup") {
        struct stat settings {};
        std::optional<std::time_t> written = linetime(line);
        if (!written) {
            return std::nullopt;
        }
        return lstat("prisonrec.conf", &settings) == 0 && settings.st_mtime >= *written;
    }
    return std::nullopt;
}

} // namespace

std::optional<event> decide(const trail &open) {
    bool whole = false;
    std::string text = open.lastline(wholeline, whole);
    json line;
    std::string tail;
    std::string name;
    if (whole) {
        line = json::parse(text, nullptr, false);
        if (!line.is_object()) {
            return std::nullopt;
        }
        name = line.value("event", "");
    } else {
        // Only an import's line is this long; its event and seq are near its start.
        tail = std::move(text);
        std::string start = open.lasthead(endpiece);
        name = start.find("\"event\":\"import\"") != std::string::npos ? "import" : "";
        line = nullptr;
    }
    // The first lines of a change whose own line was never written: no change was made, as the
    // readers say of such lines, and there is nothing in doubt.
    if (name.empty() || isnote(name) || (line.is_object() && line.contains("part"))) {
        return std::nullopt;
    }
    std::optional<bool> wasmade = made(name, line, tail, open.linebefore(wholeline));
    if (!wasmade) {
        return std::nullopt;
    }
    event decision{"decided", {{"of", open.lastseq()}, {"change", name}, {"made", *wasmade}}};
    if (line.is_object() && line.contains("id") && name != "import") {
        decision.details["id"] = line["id"];
    }
    return decision;
}

} // namespace audit
