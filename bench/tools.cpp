// The tools' benchmarks and their baselines.
#include "tools.hpp"

#include "files/files.hpp"
#include "plainfile.hpp"
#include "records/datafile.hpp"
#include "sampledata.hpp"
#include "support/program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchsupport {
namespace {

using records::recordsize;

// The sample's CSV export, which the import reads, and the empty directory it imports into.
constexpr const char *csvname = "records.csv";
constexpr const char *importdirectory = "import";

// Runs the tool in the directory (relative to the working one), standard input from /dev/null,
// standard output to `output`, standard error to /dev/null; true when it exits with the status
// `expected`.
bool runtool(const std::string &directory, const std::vector<std::string> &command,
             const char *output = "/dev/null", int expected = 0) {
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        testsupport::execin(std::filesystem::path(directory), command);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        fail("waitpid");
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == expected;
}

// The tool's peak resident memory in KiB, from one run under time(1). Not from the benchmark's
// own children: a child forked from the benchmark starts with the benchmark's memory account,
// and the kernel carries that into the tool's peak.
long peakof(const std::string &directory, const std::vector<std::string> &command, int expected) {
    std::string account = (std::filesystem::current_path() / "peak").string();
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", account};
    timed.insert(timed.end(), command.begin(), command.end());
    if (!runtool(directory, timed, "/dev/null", expected)) {
        fail("cannot run " + command.front() + " under /usr/bin/time");
    }
    // The peak is the last line: time(1) says first that a command ended with another status.
    std::ifstream text(account);
    std::string line;
    std::string last;
    while (std::getline(text, line)) {
        last = line.empty() ? last : line;
    }
    long kib = 0;
    if (!(std::istringstream(last) >> kib)) {
        fail("cannot read the peak memory from " + account);
    }
    std::filesystem::remove(account);
    return kib;
}

// A login, so that the check finds nothing wrong; the export that the import reads; the
// directory to import into.
void prepare(const sample &data) {
    testsupport::writetestsettings(data.directory);
    if (!runtool(".", {testsupport::programpath("prisonrec-export")}, csvname)) {
        fail("cannot export the sample");
    }
    if (mkdir(importdirectory, 0700) != 0) {
        fail("cannot make the directory to import into");
    }
}

// The tool run in the directory, to end with the status `expected`; `restore` undoes what it did.
// Its peak memory is taken once, before the timed runs.
void tool(benchmark::State &state, const sample &data, const char *operation,
          const std::vector<std::string> &command, const std::string &directory, bool (*restore)(),
          int expected = 0) {
    warm(records::datafilename); // a warm page cache, for the tool as for its baseline
    long &peak = childpeaks()[nameof(operation, data.count)];
    if (peak == 0) {
        peak = peakof(directory, command, expected);
        if (!restore()) {
            fail("cannot restore the files after " + command.front());
        }
    }
    measure(
        state, [&] { return runtool(directory, command, "/dev/null", expected); }, restore);
}

bool removeimported() {
    std::string imported = std::string(importdirectory) + "/" + records::datafilename;
    return ::unlink(imported.c_str()) == 0;
}

void check(benchmark::State &state, const sample &data) {
    tool(state, data, "check", {testsupport::programpath("prisonrec-check")}, ".", nothing);
}

void exportcsv(benchmark::State &state, const sample &data) {
    tool(state, data, "export-csv", {testsupport::programpath("prisonrec-export")}, ".", nothing);
}

// A selection by a part of the name, letters in any case: every record's name folded and looked
// through, and none chosen (the sample has no Smith, status 1), so that the time is the
// selection's.
void exportwhere(benchmark::State &state, const sample &data) {
    tool(state, data, "export-where",
         {testsupport::programpath("prisonrec-export"), "--where", "name~smith"}, ".", nothing, 1);
}

void exportjsonl(benchmark::State &state, const sample &data) {
    tool(state, data, "export-jsonl",
         {testsupport::programpath("prisonrec-export"), "--format=jsonl"}, ".", nothing);
}

void import(benchmark::State &state, const sample &data) {
    std::string csv = (std::filesystem::current_path() / csvname).string();
    tool(state, data, "import", {testsupport::programpath("prisonrec-import"), csv},
         importdirectory, removeimported);
}

void readbaseline(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    measure(
        state,
        [&] {
            int descriptor = openchecked(records::datafilename, O_RDONLY);
            std::size_t bytes = readthrough(descriptor, buffer);
            ::close(descriptor);
            return bytes == data.count * recordsize;
        },
        nothing);
}

// A new file of the sample's size written from memory, synced, and its directory synced.
void writebaseline(benchmark::State &state, const sample &data) {
    alignedbuffer buffer(plainbuffersize / recordsize * recordsize);
    for (std::size_t at = 0; at < buffer.size() / recordsize; ++at) {
        records::prisoner record = samplerecord(at);
        std::copy_n(reinterpret_cast<const char *>(&record), recordsize,
                    buffer.data() + at * recordsize);
    }
    const std::string written = std::string(importdirectory) + "/written";
    measure(
        state,
        [&] {
            int descriptor = openchecked(written.c_str(), O_WRONLY | O_CREAT | O_EXCL);
            std::size_t bytes = data.count * recordsize;
            for (std::size_t done = 0; done < bytes;) {
                std::size_t now = std::min(buffer.size(), bytes - done);
                writechecked(descriptor, {buffer.data(), now}, static_cast<off_t>(done));
                done += now;
            }
            syncchecked(descriptor);
            ::close(descriptor);
            int directory = openchecked(importdirectory, O_RDONLY | O_DIRECTORY);
            syncchecked(directory);
            ::close(directory);
            return true;
        },
        [&] { return ::unlink(written.c_str()) == 0; });
}

void enlistall(const sample &data) {
    using function = void (*)(benchmark::State &, const sample &);
    const std::array<std::pair<const char *, function>, 7> benchmarks = {{
        {"check", check},
        {"export-csv", exportcsv},
        {"export-where", exportwhere},
        {"export-jsonl", exportjsonl},
        {"import", import},
        {"read", readbaseline},
        {"write", writebaseline},
    }};
    for (const auto &[operation, run] : benchmarks) {
        enlist(data, operation, run);
    }
}

constexpr std::array<row, 5> rows = {{
    {"check", "prisonrec-check", "read", "read the file", 3},
    {"export-csv", "prisonrec-export > /dev/null", "read", "read the file", 3},
    {"export-where", "prisonrec-export --where name~smith > /dev/null", "export-csv",
     "prisonrec-export > /dev/null", 1.5},
    {"export-jsonl", "prisonrec-export --format=jsonl > /dev/null", "read", "read the file", 0},
    {"import", "prisonrec-import records.csv", "write", "write the file + fsync", 3},
}};

} // namespace

const group toolsgroup = {prepare, enlistall, rows, {}};

} // namespace benchsupport
