// The layout of the 17-line display of a whole record: which fields it shows, in which order,
// each after which label. The screens show a record by it, and prisonrec-export's text format
// writes each record by it, so that a record reads the same in the menu and on paper.
#pragma once

#include "records/prisoner.hpp"

#include <array>
#include <string_view>

namespace records {

struct shownfield {
    std::string_view label; // printed before the field's text, a line break first
    recordfield field;
};

// In the order shown, gender before age; the ID is never among them.
inline constexpr std::array<shownfield, 17> shownfields = {{
    {"\nPRISONER'S NAME IS: ", fieldof<&prisoner::name>},
    {"\nPRISONER'S GENDER IS: ", fieldof<&prisoner::gender>},
    {"\nPRISONER'S AGE IS: ", fieldof<&prisoner::age>},
    {"\nPRISONER'S WEIGHT IS: ", fieldof<&prisoner::weight>},
    {"\nPRISONER'S HEIGHT IS: ", fieldof<&prisoner::height>},
    {"\nPRISONER'S HAIRCOLOR IS: ", fieldof<&prisoner::haircolor>},
    {"\nPRISONER'S EYECOLOR IS: ", fieldof<&prisoner::eyecolor>},
    {"\nPRISONER'S CRIME IS: ", fieldof<&prisoner::crime>},
    {"\nTHE PLACE WHERE THE PRISONER WAS CONVICTED IS: ", fieldof<&prisoner::place>},
    {"\nCOURT IS: ", fieldof<&prisoner::court>},
    {"\nPRISONER'S LAWYER IS: ", fieldof<&prisoner::lawyer>},
    {"\nPRISONER'S CONVICTION IS: ", fieldof<&prisoner::conviction>},
    {"\nTHE DATE PUNISHMENT STARTED AT IS: ", fieldof<&prisoner::startdate>},
    {"\nTHE DATE PUNISHMENT ENDS AT IS: ", fieldof<&prisoner::enddate>},
    {"\nPRISONER'S EMERGENCY CONTACT IS: ", fieldof<&prisoner::contact>},
    {"\nRELATION OF EMERGENCY CONTACT WITH PRISONER IS: ", fieldof<&prisoner::relation>},
    {"\nEMERGENCY CONTACT'S PHONE NUMBER IS: ", fieldof<&prisoner::phone>},
}};

} // namespace records
