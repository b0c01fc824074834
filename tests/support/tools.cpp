// Running the administrator's tools.
#include "support/tools.hpp"

#include "files/changelock.hpp"
#include "records/prisoner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

// Runs the tools and gives tests a view of what they share with the program. `runtool` puts the
// tool's path before the arguments and leaves the run to `runasis`. `holdchangelock` and
// `changelocked` take and probe a lock over the same range of the same file, while `textsof` and
// `splittrail` cut the bytes of a data file or a trail into texts to compare.
outcome runtool(const workdir &directory, std::string_view tool,
                const std::vector<std::string> &arguments, std::string_view input) {
    std::vector<std::string> command = {programpath(tool)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runasis(directory, input, command);
}

namespace {

// The braces leave start and length at 0, and a length of 0 reaches to the end of the file however
// far it grows. They also zero `l_pid`, which the F_OFD commands require.
struct flock wholefile() {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return whole;
}

} // namespace

int holdchangelock(const workdir &directory) {
    std::string path = directory.pathof(files::lockfilename);
    int opened = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole = wholefile();
    // The lock belongs to this open file description, not to the process, so closing another
    // descriptor of the file does not drop it. F_OFD_SETLK fails at once on a conflict instead of
    // waiting.
    if (opened >= 0 && fcntl(opened, F_OFD_SETLK, &whole) != 0) {
        close(opened);
        opened = -1;
    }
    return opened;
}

bool changelocked(const workdir &directory) {
    // Without O_CREAT a missing lock file makes the open fail, so the answer is false and the
    // probe leaves no file behind.
    int opened = open(directory.pathof(files::lockfilename).c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole = wholefile();
    // F_OFD_GETLK takes no lock: it overwrites `whole` with a conflicting one, or sets its type to
    // F_UNLCK. As the probe has a description of its own, a lock from `holdchangelock` in this
    // same process counts too.
    bool locked = opened >= 0 && fcntl(opened, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
    if (opened >= 0) {
        close(opened);
    }
    return locked;
}

void setmode(const workdir &directory, std::string_view name, unsigned mode) {
    if (chmod(directory.pathof(name).c_str(), mode) != 0) {
        throw std::runtime_error("cannot chmod " + directory.pathof(name));
    }
}

std::vector<std::vector<std::string>> textsof(std::string_view filebytes) {
    std::vector<std::vector<std::string>> texts;
    // Only whole records are read: a file of two records and 5 more bytes gives two, and the 5
    // bytes are left out.
    for (std::size_t at = 0; at + records::recordsize <= filebytes.size();
         at += records::recordsize) {
        records::prisoner record{};
        std::memcpy(&record, filebytes.data() + at, records::recordsize);
        std::vector<std::string> fields;
        // This order fixes the index of each text, from id at 0 to phone at 17, and matches
        // `fieldnames`.
        for (std::span<const char> field :
             {std::span<const char>(record.id), std::span<const char>(record.name),
              std::span<const char>(record.age), std::span<const char>(record.gender),
              std::span<const char>(record.weight), std::span<const char>(record.height),
              std::span<const char>(record.haircolor), std::span<const char>(record.eyecolor),
              std::span<const char>(record.crime), std::span<const char>(record.place),
              std::span<const char>(record.court), std::span<const char>(record.lawyer),
              std::span<const char>(record.conviction), std::span<const char>(record.startdate),
              std::span<const char>(record.enddate), std::span<const char>(record.contact),
              std::span<const char>(record.relation), std::span<const char>(record.phone)}) {
            fields.emplace_back(records::fieldtext(field));
        }
        texts.push_back(fields);
    }
    return texts;
}

trailtext splittrail(std::string_view text) {
    trailtext made;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        made.lines.emplace_back(text.substr(start, end - start));
    }
    // A last line without its break is kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives
    // just "a".
    if (start < text.size()) {
        made.lines.emplace_back(text.substr(start));
    }
    // A first line that does not begin this way stays among the entries, and `head` stays empty.
    if (!made.lines.empty() && made.lines.front().starts_with(R"({"format":"prisonrec.audit")")) {
        made.head = made.lines.front();
        made.lines.erase(made.lines.begin());
    }
    return made;
}

std::vector<std::string> trailentries(std::string_view text) { return splittrail(text).lines; }

} // namespace testsupport
