// The screen tests' harness.
#include "support/screen.hpp"

#include "records/datafile.hpp"
#include "support/program.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace testsupport {

// Checks one screen of the program from start to end. `visit` turns a row that holds only the
// screen's own input and output into a whole session, and `checkscreen` runs a row in a fresh
// directory and compares output, status, errors and data file. `typedfields` and `typedrecord`
// walk the same table, so the typed lines and the expected record cannot drift apart.
screencase visit(int choice, screencase row) {
    // With choice 1 and "ab" as the row's keys, the script becomes "1\nab6\nz".
    row.typed = choose(choice) + row.typed + endsession();
    row.printed += menuagain() + farewelltext();
    return row;
}

void checkscreen(const screencase &given) {
    workdir directory;
    // An empty string still writes an empty file; only a row without a value starts with no data
    // file.
    if (given.before) {
        directory.write(records::datafilename, *given.before);
    }
    std::vector<std::string> command = {programpath()};
    if (given.filesizelimit != 0) {
        command = filesizelimited(given.filesizelimit);
    }
    // With no umask, the mode of a new file is the one the program asks for.
    mode_t previous = umask(0);
    outcome ran = runwithlogin(directory, startscript() + given.typed, command);
    // The umask belongs to the whole test process, so it is put back before the first ASSERT,
    // which can return from here.
    umask(previous);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + given.printed);
    EXPECT_EQ(ran.status, given.status);
    EXPECT_EQ(ran.errors, errorsafter(given.status));
    // This has to be an ASSERT: `read` below throws when the expected file is not there.
    ASSERT_EQ(directory.exists(records::datafilename), given.after.has_value());
    if (given.after) {
        EXPECT_EQ(directory.read(records::datafilename), *given.after);
        // With a file there before, its mode may come from the fixture's own write, so only a file
        // the run made is checked.
        if (!given.before) {
            EXPECT_EQ(directory.mode(records::datafilename), 0600U) << "a new data file is private";
        }
    }
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

namespace {

using records::fieldof;
using records::prisoner;

// The whole record as the add and edit screens ask for it: every field but the ID, in their order.
struct typedfield {
    records::recordfield field;
    std::string_view text;
};
// The order is that of the typed lines, with gender before age, unlike the stored order. The `%s`
// in the crime would not come out as typed if the text were used as a printf format.
const typedfield typedvalues[] = {
    {fieldof<&prisoner::name>, "Ann Lee"},
    {fieldof<&prisoner::gender>, "F"},
    {fieldof<&prisoner::age>, "41"},
    {fieldof<&prisoner::weight>, "60 kg"},
    {fieldof<&prisoner::height>, "170 cm"},
    {fieldof<&prisoner::haircolor>, "red"},
    {fieldof<&prisoner::eyecolor>, "green"},
    {fieldof<&prisoner::crime>, "fraud 100%s"},
    {fieldof<&prisoner::place>, "Leeds"},
    {fieldof<&prisoner::court>, "Crown"},
    {fieldof<&prisoner::lawyer>, "Smith"},
    {fieldof<&prisoner::conviction>, "five years"},
    {fieldof<&prisoner::startdate>, "2020-01-01"},
    {fieldof<&prisoner::enddate>, "2025-01-01"},
    {fieldof<&prisoner::contact>, "Bob Lee"},
    {fieldof<&prisoner::relation>, "brother"},
    {fieldof<&prisoner::phone>, "0113 555"},
};

} // namespace

std::string typedfields() {
    std::string typed;
    for (const typedfield &each : typedvalues) {
        typed += line(each.text);
    }
    return typed;
}

records::prisoner typedrecord(std::string_view id) {
    // The table has no row for the ID, so the loop leaves the one set here alone.
    records::prisoner record = makerecord(id);
    for (const typedfield &each : typedvalues) {
        records::setfield(each.field.in(record), each.text);
    }
    return record;
}

} // namespace testsupport
