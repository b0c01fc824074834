// The record display shared by the search, edit and list screens.
#include "screens/display.hpp"

#include "console/console.hpp"
#include "records/prisoner.hpp"

#include <array>
#include <string_view>

namespace screens {
namespace {

using records::fieldof;
using records::prisoner;

struct shownfield {
    std::string_view label;
    records::recordfield field;
};

// In the order shown; the ID is never among them.
constexpr std::array<shownfield, 17> shownfields = {{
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

} // namespace

void showrecord(const records::prisoner &record) {
    for (const shownfield &each : shownfields) {
        console::print(each.label);
        console::printstored(records::fieldtext(each.field.in(record)));
    }
}

} // namespace screens
