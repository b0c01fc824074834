// Importing records from CSV.
#include "admin/import.hpp"

#include "admin/csv.hpp"
#include "admin/fields.hpp"
#include "admin/idtable.hpp"
#include "files/files.hpp"
#include "records/changelock.hpp"
#include "records/datafile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace admin {
namespace {

using records::prisoner;
using records::recordsize;

constexpr std::size_t readchunk = std::size_t{1} << 20;
constexpr std::size_t listedatmost = 20;
constexpr mode_t privatemode = S_IRUSR | S_IWUSR;

void complain(const std::string &line) {
    std::fputs(("prisonrec-import: " + line + "\n").c_str(), stderr);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A checked row waiting to be written: the record, and the line of the input it came from.
struct stagedrow {
    prisoner record;
    char line[sizeof(std::uint64_t)];
};
constexpr std::size_t stagedsize = sizeof(stagedrow);

struct stagedblock {
    static constexpr std::size_t count = 1024;
    stagedrow rows[count];
};

// The rows checked so far, in a file of the working directory that has no name: private to this
// run, and gone with it however it ends.
class staging {
public:
    staging() = default;
    staging(const staging &) = delete;
    staging &operator=(const staging &) = delete;
    ~staging() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    bool open() {
        descriptor = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, privatemode);
        block = std::make_unique_for_overwrite<stagedblock>();
        return descriptor >= 0;
    }
    bool add(const prisoner &record, std::uint64_t line) {
        stagedrow &row = block->rows[filled++];
        row.record = record;
        std::memcpy(row.line, &line, sizeof line);
        ++count;
        return filled < stagedblock::count || flush();
    }
    bool flush() {
        std::string_view bytes(reinterpret_cast<const char *>(block->rows), filled * stagedsize);
        filled = 0;
        bool written = files::writeallat(descriptor, bytes, end);
        end += static_cast<off_t>(bytes.size());
        return written;
    }
    std::uint64_t rows() const { return count; }
    // Reads the staged rows from the index on into the block; how many, 0 at the end or on failure.
    std::size_t readfrom(std::uint64_t index, stagedblock &into) const {
        std::uint64_t left = count > index ? count - index : 0;
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, stagedblock::count));
        std::size_t bytes = wanted * stagedsize;
        ssize_t got = pread(descriptor, into.rows, bytes, static_cast<off_t>(index * stagedsize));
        return got == static_cast<ssize_t>(bytes) ? wanted : 0;
    }
    int file() const { return descriptor; }

private:
    int descriptor = -1;
    std::unique_ptr<stagedblock> block;
    std::size_t filled = 0;
    off_t end = 0;
    std::uint64_t count = 0;
};

std::uint64_t lineof(const stagedrow &row) {
    std::uint64_t line = 0;
    std::memcpy(&line, row.line, sizeof line);
    return line;
}

// The longest start of the text that fits, not cutting a UTF-8 character in two.
std::string_view cut(std::string_view text, std::size_t most) {
    std::size_t at = most;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
        --at;
    }
    return text.substr(0, at);
}

class importer {
public:
    explicit importer(const importchoice &chosen)
        : choice(chosen),
          reader([this](std::string_view field, std::size_t column,
                        std::uint64_t) { takefield(field, column); },
                 [this](std::size_t fields, std::uint64_t line) { takerow(fields, line); }) {}
    int run();

private:
    void takefield(std::string_view text, std::size_t column);
    void takerow(std::size_t fields, std::uint64_t line);
    void takeheader();
    void refuse(std::uint64_t line, const std::string &why);
    int readinput();
    bool findduplicates(records::datafile &file, std::uint64_t held);
    std::string storedid(std::uint64_t index, std::uint64_t held, std::uint64_t &line);
    bool write(records::datafile &file, bool present, mode_t mode);

    importchoice choice;
    csvreader reader;
    staging staged;
    bool headerread = false;
    std::vector<std::string> names;   // the header's names, as they come
    std::vector<std::size_t> columns; // the field of each column
    prisoner building{};              // the row so far
    std::string problems;             // what is wrong with it
    std::uint64_t cuthere = 0;        // its fields cut
    std::string headerproblem;
    std::uint64_t refusedrows = 0;
    std::vector<std::string> listed;
    std::uint64_t cutfields = 0;
    bool stagingfailed = false;
    int confirming = -1; // the data file again, for the IDs of earlier records
};

void importer::refuse(std::uint64_t line, const std::string &why) {
    if (listed.size() < listedatmost) {
        listed.push_back("line " + std::to_string(line) + ": " + why);
    }
    ++refusedrows;
}

void importer::takeheader() {
    headerread = true;
    std::vector<bool> named(fieldplaces.size(), false);
    for (const std::string &name : names) {
        std::optional<std::size_t> field = fieldnamed(name);
        if (!field) {
            headerproblem = "line 1: unknown column " + quoted(name) + " (the columns are id, " +
                            "name, age, gender, weight, height, haircolor, eyecolor, crime, " +
                            "place, court, lawyer, conviction, startdate, enddate, contact, " +
                            "relation, phone)";
            return;
        }
        if (named[*field]) {
            headerproblem = "line 1: the column " + quoted(name) + " is named twice";
            return;
        }
        named[*field] = true;
        columns.push_back(*field);
    }
    if (!named[0]) {
        headerproblem = "line 1: the header names no column id";
    }
}

void importer::takefield(std::string_view text, std::size_t column) {
    if (!headerread) {
        names.emplace_back(text);
        return;
    }
    if (!headerproblem.empty() || column >= columns.size()) {
        return;
    }
    const fieldplace &place = fieldplaces[columns[column]];
    auto problem = [&](std::string_view why) {
        problems.append(problems.empty() ? "" : "; ").append("column ").append(place.name);
        problems.append(": ").append(why);
    };
    std::size_t most = place.width - 1;
    if (text.find('\0') != std::string_view::npos) {
        problem("holds a zero byte");
        return;
    }
    if (columns[column] == 0) {
        if (std::optional<std::string_view> wrong = idproblem(text)) {
            problem(*wrong);
            return;
        }
    } else if (text.size() > most && choice.truncate) {
        text = cut(text, most);
        ++cuthere;
    } else if (text.size() > most) {
        problem(std::to_string(text.size()) + " bytes, at most " + std::to_string(most));
        return;
    }
    records::setfield(fieldof(building, place), text);
}

void importer::takerow(std::size_t fields, std::uint64_t line) {
    if (!headerread) {
        takeheader();
        return;
    }
    if (headerproblem.empty() && !stagingfailed) {
        if (fields != columns.size()) {
            refuse(line, std::to_string(fields) + " fields, but the header names " +
                             std::to_string(columns.size()) + " columns");
        } else if (!problems.empty()) {
            refuse(line, problems);
        } else if (refusedrows == 0) {
            stagingfailed = !staged.add(building, line);
            cutfields += cuthere;
        }
    }
    building = prisoner{};
    problems.clear();
    cuthere = 0;
}

int importer::readinput() {
    int input =
        choice.source == "-" ? STDIN_FILENO : ::open(choice.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        complain(choice.source + " cannot be read (" + std::strerror(errno) + ")");
        return importfailed;
    }
    std::unique_ptr<char[]> bytes(new char[readchunk]);
    bool parsed = true;
    int status = importdone;
    for (;;) {
        ssize_t got = ::read(input, bytes.get(), readchunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            complain(choice.source + " cannot be read (" + std::strerror(errno) + ")");
            status = importfailed;
            break;
        }
        if (got == 0) {
            parsed = reader.finish();
            break;
        }
        if (!(parsed = reader.feed({bytes.get(), static_cast<std::size_t>(got)}))) {
            break;
        }
    }
    if (input != STDIN_FILENO) {
        ::close(input);
    }
    if (status != importdone) {
        return status;
    }
    if (stagingfailed || !staged.flush()) {
        complain("the checked rows cannot be kept (" + std::string(std::strerror(errno)) +
                 "); nothing imported");
        return importfailed;
    }
    if (!parsed) {
        complain(reader.problem() + "; nothing imported");
        return importrefused;
    }
    if (!headerread) {
        complain("the input is empty: it needs a header line naming the columns; nothing imported");
        return importrefused;
    }
    if (!headerproblem.empty()) {
        complain(headerproblem + "; nothing imported");
        return importrefused;
    }
    return importdone;
}

// The ID of an earlier record: of the data file below `held`, of a staged row from there on.
std::string importer::storedid(std::uint64_t index, std::uint64_t held, std::uint64_t &line) {
    if (index < held) {
        char bytes[sizeof prisoner::id];
        ssize_t got =
            pread(confirming, bytes, sizeof bytes, static_cast<off_t>(index * recordsize));
        line = 0;
        return got == static_cast<ssize_t>(sizeof bytes) ? std::string(records::fieldtext(bytes))
                                                         : std::string();
    }
    stagedrow row{};
    ssize_t got =
        pread(staged.file(), &row, stagedsize, static_cast<off_t>((index - held) * stagedsize));
    line = lineof(row);
    return got == static_cast<ssize_t>(stagedsize) ? std::string(records::fieldtext(row.record.id))
                                                   : std::string();
}

// Refuses each staged row whose ID the data file or an earlier row has; false when a read failed.
bool importer::findduplicates(records::datafile &file, std::uint64_t held) {
    idtable ids(records::lettercase::exact);
    std::size_t passes = idtable::passesfor(held + staged.rows());
    auto block = std::make_unique_for_overwrite<stagedblock>();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        ids.startpass(pass, passes);
        std::uint64_t index = 0;
        file.rewind();
        while (const prisoner *record = index < held ? file.nextrecord() : nullptr) {
            ids.offer(records::fieldtext(record->id), index++, [](std::uint64_t) {});
        }
        if (file.failed()) {
            return false;
        }
        for (std::uint64_t row = 0; row < staged.rows();) {
            std::size_t got = staged.readfrom(row, *block);
            if (got == 0) {
                return false;
            }
            for (std::size_t at = 0; at < got; ++at, ++row) {
                std::string_view id = records::fieldtext(block->rows[at].record.id);
                std::optional<std::uint64_t> first;
                std::uint64_t firstline = 0;
                ids.offer(id, held + row, [&](std::uint64_t earlier) {
                    std::uint64_t line = 0;
                    if ((!first || earlier < *first) && storedid(earlier, held, line) == id) {
                        first = earlier;
                        firstline = line;
                    }
                });
                if (first) {
                    refuse(lineof(block->rows[at]),
                           "the ID " + quoted(id) + " is already " +
                               (*first < held ? "the ID of record " + std::to_string(*first + 1) +
                                                    " of " + records::datafilename
                                              : "on line " + std::to_string(firstline)));
                }
            }
        }
    }
    return true;
}

bool importer::write(records::datafile &file, bool present, mode_t mode) {
    if (unlink(records::tempfilename) != 0 && errno != ENOENT) {
        return false;
    }
    int temp = ::open(records::tempfilename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      privatemode);
    if (temp < 0) {
        return false;
    }
    auto gathered = std::make_unique_for_overwrite<records::recordblock>();
    std::size_t filled = 0;
    off_t written = 0;
    bool copied = true;
    auto flush = [&] {
        std::string_view bytes(reinterpret_cast<const char *>(gathered->records),
                               filled * recordsize);
        copied = copied && files::writeallat(temp, bytes, written);
        written += static_cast<off_t>(bytes.size());
        filled = 0;
    };
    if (present) {
        file.rewind();
        while (const prisoner *record = copied ? file.nextrecord() : nullptr) {
            gathered->records[filled++] = *record;
            if (filled == records::recordblock::count) {
                flush();
            }
        }
        copied = copied && !file.failed();
    }
    auto block = std::make_unique_for_overwrite<stagedblock>();
    for (std::uint64_t row = 0; copied && row < staged.rows();) {
        std::size_t got = staged.readfrom(row, *block);
        copied = got > 0;
        for (std::size_t at = 0; at < got; ++at, ++row) {
            gathered->records[filled++] = block->rows[at].record;
            if (filled == records::recordblock::count) {
                flush();
            }
        }
    }
    flush();
    bool done = copied && fchmod(temp, present ? mode : privatemode) == 0 && fsync(temp) == 0;
    done = ::close(temp) == 0 && done;
    if (!done || std::rename(records::tempfilename, records::datafilename) != 0) {
        unlink(records::tempfilename);
        return false;
    }
    // Renamed: the records are in the file so named, whether or not the directory reaches the
    // disk now; should it not, a crash brings back the old file whole.
    files::syncdirectory();
    return true;
}

int importer::run() {
    if (!staged.open()) {
        complain(std::string("no private scratch file can be made here (") + std::strerror(errno) +
                 "); nothing imported");
        return importfailed;
    }
    if (int status = readinput(); status != importdone) {
        return status;
    }
    auto listrefused = [this] {
        for (const std::string &line : listed) {
            complain(line);
        }
        if (refusedrows > listed.size()) {
            complain("and " + std::to_string(refusedrows - listed.size()) + " more rows refused");
        }
        complain(std::to_string(refusedrows) + " rows refused; nothing imported");
        return importrefused;
    };
    if (refusedrows > 0) {
        return listrefused();
    }
    records::changelock lock;
    if (!lock.held()) {
        complain(lock.busy() ? "another program kept the records locked; nothing imported"
                             : "the records cannot be locked; nothing imported");
        return importfailed;
    }
    records::datafile file;
    struct stat status {};
    bool present = lstat(records::datafilename, &status) == 0;
    if ((!present && errno != ENOENT) || (present && !file.openforreading())) {
        complain(std::string(records::datafilename) + " cannot be read; nothing imported");
        return importfailed;
    }
    std::uint64_t held = present ? static_cast<std::uint64_t>(status.st_size) / recordsize : 0;
    confirming = present ? ::open(records::datafilename, O_RDONLY | O_CLOEXEC) : -1;
    bool checked = (!present || confirming >= 0) && findduplicates(file, held);
    if (confirming >= 0) {
        ::close(confirming);
    }
    if (!checked) {
        complain(std::string(records::datafilename) + " cannot be read; nothing imported");
        return importfailed;
    }
    if (refusedrows > 0) {
        return listrefused();
    }
    if (staged.rows() > 0 && !write(file, present, status.st_mode & 07777)) {
        complain(std::string("the records cannot be written (") + std::strerror(errno) + "); " +
                 records::datafilename + " is unchanged; nothing imported");
        return importfailed;
    }
    std::string added = "prisonrec-import: added " + std::to_string(staged.rows()) +
                        " records to " + records::datafilename;
    if (cutfields > 0) {
        added += " (" + std::to_string(cutfields) + " fields cut to their width)";
    }
    std::fputs((added + "\n").c_str(), stdout);
    return importdone;
}

} // namespace

int importrecords(const importchoice &choice) { return importer(choice).run(); }

} // namespace admin
