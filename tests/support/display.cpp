// The record display written out from its texts, independently of the program's own table.
#include "support/display.hpp"

#include <cstring>
#include <span>

namespace testsupport {

// Builds the screen text and the records that tests compare with what the program shows.
// fieldlines starts each field with a line break, so the name First with the separator " IS: "
// gives "PRISONER'S NAME IS: First" on a line of its own; the order of the add calls is the order
// expected on the screen. samplerecord fills every field, which is what withleftovers needs of its
// input.
std::string fieldlines(const records::prisoner &record, std::string_view separator) {
    std::string shown;
    auto add = [&](std::string_view label, std::span<const char> field) {
        shown += "\n" + std::string(label) + std::string(separator) +
                 std::string(records::fieldtext(field));
    };
    add("PRISONER'S NAME", record.name);
    add("PRISONER'S GENDER", record.gender);
    add("PRISONER'S AGE", record.age);
    add("PRISONER'S WEIGHT", record.weight);
    add("PRISONER'S HEIGHT", record.height);
    add("PRISONER'S HAIRCOLOR", record.haircolor);
    add("PRISONER'S EYECOLOR", record.eyecolor);
    add("PRISONER'S CRIME", record.crime);
    add("THE PLACE WHERE THE PRISONER WAS CONVICTED", record.place);
    add("COURT", record.court);
    add("PRISONER'S LAWYER", record.lawyer);
    add("PRISONER'S CONVICTION", record.conviction);
    add("THE DATE PUNISHMENT STARTED AT", record.startdate);
    add("THE DATE PUNISHMENT ENDS AT", record.enddate);
    add("PRISONER'S EMERGENCY CONTACT", record.contact);
    add("RELATION OF EMERGENCY CONTACT WITH PRISONER", record.relation);
    add("EMERGENCY CONTACT'S PHONE NUMBER", record.phone);
    return shown;
}

std::string displayof(const records::prisoner &record) { return fieldlines(record, " IS: "); }

// With the tag 'A' the name is "Name A" and the age "4A". The words differ from field to field, so
// a text shown under the wrong label fails a comparison, and two tags tell two records apart.
records::prisoner samplerecord(std::string_view id, char tag) {
    using records::setfield;
    const std::string t(1, tag);
    records::prisoner record{};
    setfield(record.id, id);
    setfield(record.name, "Name " + t);
    setfield(record.age, "4" + t);
    setfield(record.gender, "Gen " + t);
    setfield(record.weight, "Weight " + t);
    setfield(record.height, "Height " + t);
    setfield(record.haircolor, "Hair " + t);
    setfield(record.eyecolor, "Eyes " + t);
    setfield(record.crime, "Crime " + t);
    setfield(record.place, "Place " + t);
    setfield(record.court, "Court " + t);
    setfield(record.lawyer, "Lawyer " + t);
    setfield(record.conviction, "Conviction " + t);
    setfield(record.startdate, "Start " + t);
    setfield(record.enddate, "End " + t);
    setfield(record.contact, "Contact " + t);
    setfield(record.relation, "Relation " + t);
    setfield(record.phone, "Phone " + t);
    return record;
}

records::prisoner withleftovers(const records::prisoner &record) {
    // With a text in every field, each run of zero bytes lies inside one field and begins at
    // its terminator; every zero of the run after that first one is free to carry anything.
    char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    bool afterterminator = false;
    // One pass over the raw bytes, with no need to know where fields begin: a b 0 0 0 c d 0 0
    // becomes a b 0 # # c d 0 #. An empty field would lose its terminator, its first zero counting
    // as part of the run before it.
    for (char &byte : bytes) {
        if (byte != '\0') {
            afterterminator = false;
        } else if (afterterminator) {
            byte = '#';
        } else {
            afterterminator = true;
        }
    }
    records::prisoner changed{};
    std::memcpy(&changed, bytes, sizeof changed);
    return changed;
}

} // namespace testsupport
