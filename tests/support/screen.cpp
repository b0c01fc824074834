// The screen tests' harness.
#include "support/screen.hpp"

#include "records/datafile.hpp"
#include "support/program.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace testsupport {

screencase visit(int choice, screencase row) {
    row.typed = choose(choice) + row.typed + endsession();
    row.printed += menuagain() + farewelltext();
    return row;
}

void checkscreen(const screencase &given) {
    workdir directory;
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
    umask(previous);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + given.printed);
    EXPECT_EQ(ran.status, given.status);
    EXPECT_EQ(ran.errors, errorsafter(given.status));
    ASSERT_EQ(directory.exists(records::datafilename), given.after.has_value());
    if (given.after) {
        EXPECT_EQ(directory.read(records::datafilename), *given.after);
        if (!given.before) {
            EXPECT_EQ(directory.mode(records::datafilename), 0600U) << "a new data file is private";
        }
    }
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

std::string typedfields() {
    return lines({"Ann Lee", "F", "41", "60 kg", "170 cm", "red", "green", "fraud 100%s", "Leeds",
                  "Crown", "Smith", "five years", "2020-01-01", "2025-01-01", "Bob Lee", "brother",
                  "0113 555"});
}

records::prisoner typedrecord(std::string_view id) {
    using records::setfield;
    records::prisoner record = makerecord(id, "Ann Lee");
    setfield(record.gender, "F");
    setfield(record.age, "41");
    setfield(record.weight, "60 kg");
    setfield(record.height, "170 cm");
    setfield(record.haircolor, "red");
    setfield(record.eyecolor, "green");
    setfield(record.crime, "fraud 100%s");
    setfield(record.place, "Leeds");
    setfield(record.court, "Crown");
    setfield(record.lawyer, "Smith");
    setfield(record.conviction, "five years");
    setfield(record.startdate, "2020-01-01");
    setfield(record.enddate, "2025-01-01");
    setfield(record.contact, "Bob Lee");
    setfield(record.relation, "brother");
    setfield(record.phone, "0113 555");
    return record;
}

} // namespace testsupport
