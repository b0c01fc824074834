// Adds new records to the data file, one after another, refusing an ID that is taken.
//
// The data file stays open for the whole screen, so each ID is checked against every record
// added before it in the same run. Each record goes in with its line in the trail, both under
// one hold of the lock. A new record is built in the working record, every field
// written whole, so nothing of the record read last by the check is left in it.
#include "screens/addrecord.hpp"

#include "audit/change.hpp"
#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "screens/display.hpp"
#include "screens/fileproblems.hpp"
#include "screens/signedin.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace screens {
namespace {

using console::print;
using console::printline;
using records::a;
using records::fieldof;
using records::prisoner;

// When the rest of the typed-ahead line is discarded around a field's entry.
enum class discard { none, before, after };

struct askedfield {
    std::string_view prompt;
    records::recordfield field;
    discard pending;
};

// The fields of a new record but its ID, in the order asked.
constexpr std::array<askedfield, 17> askedfields = {{
    {"\tENTER PRISONER NAME: ", fieldof<&prisoner::name>, discard::before},
    {"\tENTER GENDER: ", fieldof<&prisoner::gender>, discard::after},
    {"\tENTER AGE: ", fieldof<&prisoner::age>, discard::after},
    {"\tENTER WEIGHT: ", fieldof<&prisoner::weight>, discard::after},
    {"\tENTER HEIGHT: ", fieldof<&prisoner::height>, discard::after},
    {"\tENTER HAIRCOLOR: ", fieldof<&prisoner::haircolor>, discard::after},
    {"\tENTER EYECOLOR: ", fieldof<&prisoner::eyecolor>, discard::after},
    {"\tENTER CRIME: ", fieldof<&prisoner::crime>, discard::after},
    {"\tENTER THE PLACE WHERE THE PRISONER WAS CONVICTED: ", fieldof<&prisoner::place>,
     discard::after},
    {"\tENTER COURT: ", fieldof<&prisoner::court>, discard::after},
    {"\tENTER LAWYER: ", fieldof<&prisoner::lawyer>, discard::after},
    {"\tENTER CONVICTION: ", fieldof<&prisoner::conviction>, discard::after},
    {"\tENTER THE DATE PUNISHMENT STARTED AT: ", fieldof<&prisoner::startdate>, discard::after},
    {"\tENTER THE DATE PUNISHMENT ENDS AT: ", fieldof<&prisoner::enddate>, discard::after},
    {"\tENTER NAME OF EMERGENCY CONTACT: ", fieldof<&prisoner::contact>, discard::after},
    {"\tENTER RELATION OF EMERGENCY CONTACT WITH PRISONER: ", fieldof<&prisoner::relation>,
     discard::after},
    {"\tENTER PHONE NUMBER OF EMERGENCY CONTACT: ", fieldof<&prisoner::phone>, discard::none},
}};

void showtitle() {
    console::clearscreen();
    printline("\n\n\t\t***************************");
    print("\t\t* WELCOME TO THE ADD MENU *");
    printline("\n\t\t***************************\n");
}

// Whether the typed ID fits the ID field whole; one that does not is refused, never cut.
bool fitsidfield(std::string_view typed) { return typed.size() < sizeof prisoner::id; }

// Says so once for every record that already has the ID; whether any has, or may have.
bool idtaken(records::datafile &file, std::span<const char> id) {
    bool taken = false;
    file.rewind();
    while (file.nextwithid(records::fieldtext(id), records::lettercase::exact)) {
        printline("\n\tTHE RECORD ALREADY EXISTS.");
        taken = true;
    }
    if (file.failed()) { // the ID may be in what could not be read
        reportreadfailure();
        return true;
    }
    return taken;
}

void askfields(prisoner &record) {
    for (const askedfield &each : askedfields) {
        print(each.prompt);
        if (each.pending == discard::before) {
            console::flushinput();
        }
        console::readline(each.field.in(record));
        if (each.pending == discard::after) {
            console::flushinput();
        }
    }
}

// Adds the record, its line in the trail first: the line is kept once the record is on disk, and
// cut off again when it is not added; unnoted where the line cannot be written, and the record
// is then not added.
records::change addnoted(records::datafile &file, const prisoner &record) {
    audit::change change(signedin(), file.openfile());
    return change.make(audit::addevent(record), [&] { return file.appendrecord(record); }).result;
}

// Asks for one record under a new ID and adds it, unless the ID is refused.
void addone(records::datafile &file) {
    console::flushinput();
    print("\n\tENTER PRISONER ID:\t");
    std::string typed = console::readword();
    if (!fitsidfield(typed)) {
        printline("\n\tTHE ID IS TOO LONG.");
        return;
    }
    // Compared as it would be stored, so the check and the record can never disagree.
    char id[sizeof prisoner::id];
    records::setfield(id, typed);
    if (idtaken(file, id)) {
        return;
    }
    std::ranges::copy(id, a.id);
    askfields(a);
    switch (addnoted(file, a)) {
    case records::change::done:
        printline("\nYOUR RECORD IS ADDED...");
        break;
    case records::change::duplicate: // added meanwhile by another instance
        printline("\n\tTHE RECORD ALREADY EXISTS.");
        break;
    case records::change::busy:
        printline("\nTHE FILE IS BUSY...YOUR RECORD IS NOT ADDED.");
        break;
    case records::change::unnoted:
        printline("\n" + unnotedwords("YOUR RECORD IS NOT ADDED."));
        break;
    default:
        printline("\nSYSTEM ERROR...YOUR RECORD IS NOT ADDED.");
        break;
    }
}

} // namespace

void addrecord() {
    showtitle();
    print("\n\n\tENTER FIRST NAME OF PRISONER:\t");
    console::flushinput();
    console::readline();
    records::datafile file(progressline);
    if (!file.openadding()) {
        print("\nSYSTEM ERROR...");
        print(unopenedreason(file.openfailure()).value_or(""));
        print("\nPRESS ANY KEY TO EXIT");
        console::getkey();
        return;
    }
    int answer = 'Y';
    while (console::isyes(answer)) {
        addone(file);
        print("\n\tADD ANOTHER RECORD...(Y/N) \t");
        console::flushinput();
        answer = console::getkey();
    }
    file.close();
    print("\n\n\tPRESS ANY KEY TO EXIT...");
    console::getkey();
}

} // namespace screens
