// The record display shared by the search, edit and list screens.
#include "screens/display.hpp"

#include "console/console.hpp"
#include "records/display.hpp"
#include "records/prisoner.hpp"

namespace screens {

void showrecord(const records::prisoner &record) {
    for (const records::shownfield &each : records::shownfields) {
        console::print(each.label);
        console::printstored(records::fieldtext(each.field.in(record)));
    }
}

} // namespace screens
