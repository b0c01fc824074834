// The record display driven in memory: every label, every field in its place, field texts
// printed as data, and nothing read past a field's width.
#include "screens/display.hpp"

#include "console/console.hpp"
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

using records::prisoner;
using records::setfield;

// Returns what showrecord prints, caught in memory. The channel is local to this function, so the
// console must be detached from it before it is destroyed on return.
std::string shown(const prisoner &record) {
    console::memorychannel channel("");
    console::attach(channel);
    screens::showrecord(record);
    console::detach();
    return channel.output();
}

struct displaycase {
    const char *name;
    prisoner record;
    std::string printed;
    // GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it
    // the raw bytes of the case would be dumped.
    friend void PrintTo(const displaycase &row, std::ostream *out) { *out << row.name; }
};

class RecordDisplay : public testing::TestWithParam<displaycase> {};

// The whole text is compared, so a missing label, an extra space or a newline after the last field
// fails too.
TEST_P(RecordDisplay, PrintsAsShown) { EXPECT_EQ(shown(GetParam().record), GetParam().printed); }

// Two fields hold printf conversions. Passed as a format, %s and %p would take arguments that were
// never given and %% would shrink to a single %, so the text comes out unchanged only when it is
// printed as data.
prisoner percentsigns() {
    prisoner record = testsupport::makerecord("P1", "100% %s %d %n %%");
    setfield(record.crime, "%x%p");
    return record;
}

prisoner fullwidthname() {
    prisoner record = testsupport::makerecord("P1");
    // Every byte of the field becomes a letter, the last one included, so no terminator is left
    // and only the field's width, 30 in the expected text, can end the name.
    std::memset(record.name, 'N', sizeof record.name);
    setfield(record.age, "42");
    return record;
}

prisoner fullwidthphone() {
    prisoner record = testsupport::makerecord("P1");
    // The phone is the last field shown, with 20 bytes and no zero among them; a print that looked
    // for a terminator would read on beyond the field.
    std::memset(record.phone, '7', sizeof record.phone);
    return record;
}

// The 17 labels in the order they are shown, each opening with its own newline, so there is none
// at the end. The ID has no label.
const std::string emptylabels = "\nPRISONER'S NAME IS: "
                                "\nPRISONER'S GENDER IS: "
                                "\nPRISONER'S AGE IS: "
                                "\nPRISONER'S WEIGHT IS: "
                                "\nPRISONER'S HEIGHT IS: "
                                "\nPRISONER'S HAIRCOLOR IS: "
                                "\nPRISONER'S EYECOLOR IS: "
                                "\nPRISONER'S CRIME IS: "
                                "\nTHE PLACE WHERE THE PRISONER WAS CONVICTED IS: "
                                "\nCOURT IS: "
                                "\nPRISONER'S LAWYER IS: "
                                "\nPRISONER'S CONVICTION IS: "
                                "\nTHE DATE PUNISHMENT STARTED AT IS: "
                                "\nTHE DATE PUNISHMENT ENDS AT IS: "
                                "\nPRISONER'S EMERGENCY CONTACT IS: "
                                "\nRELATION OF EMERGENCY CONTACT WITH PRISONER IS: "
                                "\nEMERGENCY CONTACT'S PHONE NUMBER IS: ";

// The display of an otherwise empty record, with the texts shown after the given labels.
std::string emptyexcept(std::initializer_list<std::pair<std::string, std::string>> filled) {
    std::string text = emptylabels;
    for (const auto &[label, shown] : filled) {
        // The label must be spelled exactly as in emptylabels, leading newline included. Each
        // search runs on the text as it has grown, so an inserted name does not put a later age in
        // the wrong place. In this loop, shown is the text to insert and hides the function of
        // that name.
        text.insert(text.find(label) + label.size(), shown);
    }
    return text;
}

// The first case spells out its whole expected text instead of relying on displayof, and the ID
// SECRET1 appears nowhere in it. The leftovers case expects the display of the same record without
// leftovers.
INSTANTIATE_TEST_SUITE_P(
    Display, RecordDisplay,
    testing::Values(displaycase{"EveryFieldInItsPlaceGenderBeforeAgeWithoutTheId",
                                testsupport::samplerecord("SECRET1", 'x'),
                                "\nPRISONER'S NAME IS: Name x"
                                "\nPRISONER'S GENDER IS: Gen x"
                                "\nPRISONER'S AGE IS: 4x"
                                "\nPRISONER'S WEIGHT IS: Weight x"
                                "\nPRISONER'S HEIGHT IS: Height x"
                                "\nPRISONER'S HAIRCOLOR IS: Hair x"
                                "\nPRISONER'S EYECOLOR IS: Eyes x"
                                "\nPRISONER'S CRIME IS: Crime x"
                                "\nTHE PLACE WHERE THE PRISONER WAS CONVICTED IS: Place x"
                                "\nCOURT IS: Court x"
                                "\nPRISONER'S LAWYER IS: Lawyer x"
                                "\nPRISONER'S CONVICTION IS: Conviction x"
                                "\nTHE DATE PUNISHMENT STARTED AT IS: Start x"
                                "\nTHE DATE PUNISHMENT ENDS AT IS: End x"
                                "\nPRISONER'S EMERGENCY CONTACT IS: Contact x"
                                "\nRELATION OF EMERGENCY CONTACT WITH PRISONER IS: Relation x"
                                "\nEMERGENCY CONTACT'S PHONE NUMBER IS: Phone x"},
                    displaycase{"EmptyFieldsShowTheLabelsAlone", testsupport::makerecord("P1"),
                                emptylabels},
                    displaycase{"BytesAfterATerminatorAreNotShown",
                                testsupport::withleftovers(testsupport::samplerecord("P1", 'x')),
                                testsupport::displayof(testsupport::samplerecord("P1", 'x'))},
                    displaycase{"PercentSignsArePrintedAsData", percentsigns(),
                                emptyexcept({{"\nPRISONER'S NAME IS: ", "100% %s %d %n %%"},
                                             {"\nPRISONER'S CRIME IS: ", "%x%p"}})},
                    displaycase{"FieldWithoutAZeroByteEndsAtItsWidth", fullwidthname(),
                                emptyexcept({{"\nPRISONER'S NAME IS: ", std::string(30, 'N')},
                                             {"\nPRISONER'S AGE IS: ", "42"}})},
                    displaycase{"LastFieldWithoutAZeroByteEndsAtTheRecord", fullwidthphone(),
                                emptylabels + std::string(20, '7')}),
    testsupport::casename());

} // namespace
