// The record display written out from its texts, independently of the program's own table.
#include "support/display.hpp"

#include <cstring>
#include <span>

namespace testsupport {

std::string displayof(const records::prisoner &record) {
    auto text = [](std::span<const char> field) { return std::string(records::fieldtext(field)); };
    return "\nPRISONER'S NAME IS: " + text(record.name) +
           "\nPRISONER'S GENDER IS: " + text(record.gender) +
           "\nPRISONER'S AGE IS: " + text(record.age) +
           "\nPRISONER'S WEIGHT IS: " + text(record.weight) +
           "\nPRISONER'S HEIGHT IS: " + text(record.height) +
           "\nPRISONER'S HAIRCOLOR IS: " + text(record.haircolor) +
           "\nPRISONER'S EYECOLOR IS: " + text(record.eyecolor) +
           "\nPRISONER'S CRIME IS: " + text(record.crime) +
           "\nTHE PLACE WHERE THE PRISONER WAS CONVICTED IS: " + text(record.place) +
           "\nCOURT IS: " + text(record.court) + "\nPRISONER'S LAWYER IS: " + text(record.lawyer) +
           "\nPRISONER'S CONVICTION IS: " + text(record.conviction) +
           "\nTHE DATE PUNISHMENT STARTED AT IS: " + text(record.startdate) +
           "\nTHE DATE PUNISHMENT ENDS AT IS: " + text(record.enddate) +
           "\nPRISONER'S EMERGENCY CONTACT IS: " + text(record.contact) +
           "\nRELATION OF EMERGENCY CONTACT WITH PRISONER IS: " + text(record.relation) +
           "\nEMERGENCY CONTACT'S PHONE NUMBER IS: " + text(record.phone);
}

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
