// The program started on what a crash, a careless hand or another tool may leave in its
// directory, and with an output that cannot be written: it says what it can, never hangs, and
// never makes the records worse.
#include "files/files.hpp"
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// Every screen visited once, when none of them can read the data file.
const std::string everyscreen = "2\nname\nk"     // search
                                "3\nname\n1\nk"  // edit
                                "4\nk"           // list
                                "5\nabcdname\nk" // delete
                                "1\nfirst\nk"    // add
                                "6\nz";

struct startcase {
    const char *name;
    std::function<void(const workdir &)> leave; // what is in the directory at start
    std::string script;                         // typed after the start
    std::function<void(const workdir &, const outcome &)> check;
    friend void PrintTo(const startcase &row, std::ostream *out) { *out << row.name; }
};

class hostilestart : public testing::TestWithParam<startcase> {};

TEST_P(hostilestart, saysitandkeepstherecords) {
    workdir directory;
    GetParam().leave(directory);
    outcome ran = runprogram(directory, startscript() + GetParam().script);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0);
    GetParam().check(directory, ran);
}

void nodatafileatanyscreen(const workdir &directory, const outcome &ran) {
    EXPECT_EQ(occurrences(ran.output, "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK."), 4U);
    EXPECT_EQ(occurrences(ran.output, "\nSYSTEM ERROR...\nPRESS ANY KEY TO EXIT"), 1U);
    struct stat status {};
    ASSERT_EQ(lstat(directory.pathof(records::datafilename).c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode)) << "it was replaced";
}

prisoner fullwidth() {
    prisoner record{};
    std::memset(&record, 'W', sizeof record);
    std::memcpy(record.id, "FULL", 5);
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    start, hostilestart,
    testing::Values(
        startcase{"adirectorynamedfilename",
                  [](const workdir &directory) {
                      ASSERT_EQ(mkdir(directory.pathof(records::datafilename).c_str(), 0700), 0);
                  },
                  everyscreen, nodatafileatanyscreen},
        startcase{"afifonamedfilename",
                  [](const workdir &directory) {
                      ASSERT_EQ(mkfifo(directory.pathof(records::datafilename).c_str(), 0600), 0);
                  },
                  everyscreen, nodatafileatanyscreen},
        startcase{
            "atempleftbyacrash",
            [](const workdir &directory) {
                directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
                directory.write(records::tempfilename, std::string(500, 'j'));
            },
            "4\nkkk5\nabcdname\n2\nkn\nk6\nz",
            [](const workdir &directory, const outcome &) {
                EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("1")));
                EXPECT_FALSE(directory.exists(records::tempfilename));
            }},
        startcase{
            "atorntailandfieldswithoutzerobytes",
            [](const workdir &directory) {
                directory.write(records::datafilename,
                                bytesof({fullwidth(), makerecord("2")}) + std::string(100, 'T'));
            },
            "4\nkkk5\nabcdname\nnobody\nkn\nk6\nz",
            [](const workdir &directory, const outcome &ran) {
                EXPECT_NE(ran.output.find("\nPRISONER'S NAME IS: " + std::string(30, 'W') +
                                          "\nPRISONER'S GENDER IS: " + std::string(10, 'W') + "\n"),
                          std::string::npos);
                EXPECT_EQ(ran.output.find("TTT"), std::string::npos) << "the tail shown";
                EXPECT_EQ(directory.read(records::datafilename),
                          bytesof({fullwidth(), makerecord("2")}));
            }},
        startcase{"anemptydatafile",
                  [](const workdir &directory) { directory.write(records::datafilename, ""); },
                  "4\nk2\nname\n1\nn\nk3\nname\n1\nn\nk5\nabcdname\n1\nkn\nk6\nz",
                  [](const workdir &directory, const outcome &ran) {
                      EXPECT_EQ(occurrences(ran.output, "\nTHE RECORD DOES NOT EXIST::"), 1U);
                      EXPECT_EQ(occurrences(ran.output, "\nDELETED SUCCESFULLY..."), 1U);
                      EXPECT_EQ(directory.read(records::datafilename), "");
                  }}),
    testsupport::casename());

struct outputcase {
    const char *name;
    const char *redirection; // applied to the program's standard output
    friend void PrintTo(const outputcase &row, std::ostream *out) { *out << row.name; }
};

class outputfails : public testing::TestWithParam<outputcase> {};

TEST_P(outputfails, theprogramendsandtouchesthefilenofurther) {
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    for (const char *script :
         {"1\nfirst\n3\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nnk6\nz", "5\nabcdname\n2\nkn\nk6\nz"}) {
        workdir directory;
        directory.write(records::datafilename, before);
        outcome ran = runprogram(
            directory, startscript() + script,
            {"/bin/sh", "-c", std::string("exec \"$0\" ") + GetParam().redirection, programpath()});
        ASSERT_FALSE(ran.timedout);
        EXPECT_EQ(ran.status, 2) << script;
        EXPECT_EQ(ran.errors,
                  "prisonrec: the output can no longer be written; the session is over\n")
            << script;
        EXPECT_EQ(directory.read(records::datafilename), before) << script;
        EXPECT_FALSE(directory.exists(records::tempfilename)) << script;
    }
}

INSTANTIATE_TEST_SUITE_P(start, outputfails,
                         testing::Values(outputcase{"afulldevice", ">/dev/full"},
                                         outputcase{"aclosedoutput", ">&-"}),
                         testsupport::casename());

struct readcase {
    const char *name;
    std::string script; // typed after the start; the data file's first read fails
    friend void PrintTo(const readcase &row, std::ostream *out) { *out << row.name; }
};

class readfails : public testing::TestWithParam<readcase> {};

TEST_P(readfails, issaidandnotmistakenforthewholefile) {
    workdir directory;
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    directory.write(records::datafilename, before);
    outcome ran = runprogram(directory, startscript() + GetParam().script,
                             traced({"-qq", "-o", "/dev/null", "-P", records::datafilename, "-e",
                                     "trace=pread64", "-e", "inject=pread64:error=EIO:when=1"}));
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(occurrences(ran.output, "\nSYSTEM ERROR...THE FILE COULD NOT BE READ TO ITS END.\n"),
              1U);
    EXPECT_EQ(ran.output.find("THE RECORD DOES NOT EXIST::"), std::string::npos);
    EXPECT_EQ(ran.output.find("ENTER PRISONER NAME:"), std::string::npos) << "an add went on";
    EXPECT_EQ(directory.read(records::datafilename), before);
}

INSTANTIATE_TEST_SUITE_P(start, readfails,
                         testing::Values(readcase{"atthesearch", "2\nname\n1\nn\nk6\nz"},
                                         readcase{"atthelist", "4\nk6\nz"},
                                         readcase{"attheedit", "3\nname\n2\nn\nk6\nz"},
                                         readcase{"attheadd", "1\nfirst\n3\nnk6\nz"}),
                         testsupport::casename());

} // namespace

namespace {

// A user name of a quarter of a gigabyte with no line break until its end: the program keeps
// no more than a line's limit of it, and its peak memory stays far below the input's size.
TEST(LongLine, OnAPipeKeepsPeakMemoryBounded) {
    constexpr std::size_t linebytes = std::size_t{256} << 20;
    constexpr long boundkilobytes = 100 << 10;
    workdir directory;
    writetestsettings(directory);
    // What it prints before it reads the name fits in the pipes, which are read at the end.
    startedprogram started = startprogram(directory, {programpath()});
    std::string piece(1 << 20, 'x');
    for (std::size_t fed = 0; fed < linebytes; fed += piece.size()) {
        ASSERT_TRUE(files::writeall(started.input, piece)) << "the program stopped reading";
    }
    ASSERT_TRUE(files::writeall(started.input, "\n"));
    ::close(started.input);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(started.pid, &status, 0, &usage), started.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "the input ended at the password";
    EXPECT_LT(usage.ru_maxrss, boundkilobytes);
    ::close(started.output);
    ::close(started.errors);
}

} // namespace
