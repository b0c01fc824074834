// Times the administrator's tools, run as the programs they are, against the plain file
// operations they cannot do without, on data files of 10^3 and 10^6 records: the check and the
// export to /dev/null against reading the file, the import of as many rows into an empty
// directory against writing a file of that size and syncing it. Each tool's peak resident memory
// is taken from the kernel's account of the child. Prints a table of medians, ratios and peaks.
//
//   toolsbench [--records=1000,1000000] [benchmark flags]
//
// The table goes to standard output, the benchmark library's own report to standard error.
#include "records/prisoner.hpp"
#include "sampledata.hpp"
#include "settings/settings.hpp"
#include "support/program.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t chunk = std::size_t{1} << 20;
constexpr int repetitions = 5;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// How one run of a tool went: its wall time and its peak resident memory.
struct toolrun {
    double seconds;
    long peakkib;
};

// Runs the tool in the directory, standard input from `input` (or /dev/null), standard output
// to `output` (or /dev/null), standard error to /dev/null; it must exit with status 0.
toolrun runtool(const std::filesystem::path &directory, const std::vector<std::string> &command,
                const std::string &output = "/dev/null") {
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        testsupport::execin(directory, command);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        fail("wait4");
    }
    auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command.front() + " failed in " + directory.string());
    }
    return {std::chrono::duration<double>(ended - started).count(), usage.ru_maxrss};
}

// Reads the whole file through one buffer; the bytes read.
std::size_t readwhole(const std::filesystem::path &path) {
    int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) {
        fail("open " + path.string());
    }
    // Aligned to a page: the kernel copies file pages several times faster into memory that is
    // aligned than into memory that is not, and the baseline is the fastest plain read.
    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char *>(std::aligned_alloc(4096, chunk)), &std::free);
    std::size_t total = 0;
    for (ssize_t got; (got = read(descriptor, buffer.get(), chunk)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    close(descriptor);
    return total;
}

// Writes that many bytes of records to a new file and syncs it and the directory.
void writesynced(const std::filesystem::path &path, std::size_t bytes) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) {
        fail("open " + path.string());
    }
    std::string buffer;
    while (buffer.size() < chunk) {
        records::prisoner record = benchsupport::samplerecord(buffer.size());
        buffer.append(reinterpret_cast<const char *>(&record), sizeof record);
    }
    for (std::size_t done = 0; done < bytes;) {
        std::size_t now = std::min(buffer.size(), bytes - done);
        if (write(descriptor, buffer.data(), now) != static_cast<ssize_t>(now)) {
            fail("write");
        }
        done += now;
    }
    if (fsync(descriptor) != 0 || close(descriptor) != 0) {
        fail("fsync");
    }
    int directory = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    fsync(directory);
    close(directory);
}

// The files of one size: the data file, its CSV export, and an empty directory to import into.
struct sample {
    std::size_t count;
    std::filesystem::path root;
    std::filesystem::path data() const { return root / "filename"; }
    std::filesystem::path csv() const { return root / "records.csv"; }
    std::filesystem::path target() const { return root / "import"; }
};

sample makesample(const std::filesystem::path &scratch, std::size_t count) {
    sample made{count, scratch / std::to_string(count)};
    std::filesystem::create_directories(made.target());
    if (!benchsupport::writesamplefile(made.data().string(), count)) {
        fail("cannot write the sample file");
    }
    // A login, so that the check finds nothing wrong and says so with status 0.
    std::optional<settings::login> login = settings::makelogin("warden", "abcd");
    std::filesystem::path settingsfile = made.root / settings::settingsfilename;
    int descriptor = open(settingsfile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    std::string text = login ? settings::format(*login) : "";
    if (!login || descriptor < 0 ||
        write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        close(descriptor) != 0) {
        fail("cannot write " + settingsfile.string());
    }
    runtool(made.root, {testsupport::programpath("prisonrec-export")}, made.csv().string());
    return made;
}

std::map<std::string, long> peaks; // the highest peak memory of each benchmark, in KiB

std::string nameof(const std::string &operation, std::size_t count) {
    return operation + "/" + std::to_string(count);
}

void measuretool(benchmark::State &state, const sample &data, const std::string &operation,
                 const std::vector<std::string> &command, bool importing) {
    readwhole(data.data()); // a warm page cache, for the tool as for its baseline
    for (auto _ : state) {
        std::filesystem::path where = importing ? data.target() : data.root;
        toolrun ran = runtool(where, command);
        state.SetIterationTime(ran.seconds);
        long &peak = peaks[nameof(operation, data.count)];
        peak = std::max(peak, ran.peakkib);
        if (importing) {
            std::filesystem::remove(data.target() / "filename");
        }
    }
}

void measureread(benchmark::State &state, const sample &data) {
    readwhole(data.data());
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readwhole(data.data()));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

void measurewrite(benchmark::State &state, const sample &data) {
    std::filesystem::path path = data.target() / "written";
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        writesynced(path, data.count * records::recordsize);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::filesystem::remove(path);
    }
}

struct comparison {
    const char *operation;
    const char *what;
    const char *baseline;
    const char *baselinewhat;
    double target; // the most the ratio may be; 0 where none is set
};

constexpr comparison comparisons[] = {
    {"check", "prisonrec-check", "read", "read the file", 3},
    {"export-csv", "prisonrec-export > /dev/null", "read", "read the file", 3},
    {"export-jsonl", "prisonrec-export --format=jsonl > /dev/null", "read", "read the file", 0},
    {"import", "prisonrec-import records.csv", "write", "write the file + fsync", 3},
};

std::string shown(double seconds) {
    std::ostringstream text;
    text.precision(2);
    text << std::fixed;
    if (seconds >= 1) {
        text << seconds << " s";
    } else {
        text << seconds * 1e3 << " ms";
    }
    return text.str();
}

class tablereporter : public benchmark::ConsoleReporter {
public:
    explicit tablereporter(std::vector<std::size_t> sizes) : counts(std::move(sizes)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::cout << "| records | operation | median | baseline | baseline median | ratio | peak "
                     "memory |\n|---:|---|---:|---|---:|---:|---:|\n";
        for (std::size_t count : counts) {
            for (const comparison &each : comparisons) {
                double measured = medians[nameof(each.operation, count)];
                double baseline = medians[nameof(each.baseline, count)];
                std::cout << "| " << count << " | " << each.what << " | " << shown(measured)
                          << " | " << each.baselinewhat << " | " << shown(baseline) << " | "
                          << (baseline > 0 ? measured / baseline : 0) << " | "
                          << peaks[nameof(each.operation, count)] << " KiB |\n";
            }
        }
        std::size_t smallest = counts.front();
        std::size_t largest = counts.back();
        std::cout << "\nTargets at " << largest << " records:\n";
        for (const comparison &each : comparisons) {
            double ratio =
                medians[nameof(each.operation, largest)] / medians[nameof(each.baseline, largest)];
            long growth =
                peaks[nameof(each.operation, largest)] - peaks[nameof(each.operation, smallest)];
            std::cout << "    " << each.operation << ": " << ratio << " x its baseline, ";
            if (each.target > 0) {
                std::cout << "at most " << each.target << ": "
                          << (ratio <= each.target ? "met" : "NOT MET");
            } else {
                std::cout << "no target";
            }
            std::cout << "; peak memory " << growth << " KiB more than at " << smallest
                      << " records\n";
        }
    }

private:
    std::vector<std::size_t> counts;
    std::map<std::string, double> medians;
};

std::vector<std::size_t> recordcounts(int &argc, char **argv) {
    std::vector<std::size_t> counts = {1000, 1000000};
    for (int at = 1; at < argc; ++at) {
        std::string argument = argv[at];
        if (argument.rfind("--records=", 0) == 0) {
            counts.clear();
            std::istringstream list(argument.substr(10));
            for (std::string each; std::getline(list, each, ',');) {
                counts.push_back(std::stoul(each));
            }
            std::copy(argv + at + 1, argv + argc + 1, argv + at);
            --argc;
            break;
        }
    }
    return counts;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::size_t> counts = recordcounts(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string pattern = std::filesystem::temp_directory_path() / "prisonrec-toolsbench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a directory under " + pattern);
    }
    std::filesystem::path scratch = pattern;
    std::vector<sample> samples;
    for (std::size_t count : counts) {
        samples.push_back(makesample(scratch, count));
    }
    for (const sample &data : samples) {
        auto each = [&](const std::string &operation, auto body) {
            benchmark::RegisterBenchmark(nameof(operation, data.count).c_str(), body)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(data.count >= 1000000 ? 3 : 20)
                ->Repetitions(repetitions)
                ->ReportAggregatesOnly(true);
        };
        each("read", [&data](benchmark::State &state) { measureread(state, data); });
        each("check", [&data](benchmark::State &state) {
            measuretool(state, data, "check", {testsupport::programpath("prisonrec-check")}, false);
        });
        each("export-csv", [&data](benchmark::State &state) {
            measuretool(state, data, "export-csv", {testsupport::programpath("prisonrec-export")},
                        false);
        });
        each("export-jsonl", [&data](benchmark::State &state) {
            measuretool(state, data, "export-jsonl",
                        {testsupport::programpath("prisonrec-export"), "--format=jsonl"}, false);
        });
        each("write", [&data](benchmark::State &state) { measurewrite(state, data); });
        each("import", [&data](benchmark::State &state) {
            measuretool(state, data, "import",
                        {testsupport::programpath("prisonrec-import"), data.csv().string()}, true);
        });
    }
    tablereporter reporter(counts);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch);
    return 0;
}
