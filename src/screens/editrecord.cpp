// Changes one field of a record, or all but its ID, in place in the data file.
//
// Every pass opens the data file afresh, finds the first record with the typed ID (exactly, in
// its letter case), and writes the changed record back over it. Only the changed field or fields
// are written anew; every other byte goes back as it was read. The change goes in with its line
// in the trail (the changed fields, before and after), both under one hold of the lock. The file
// is closed before the operator is asked whether to go on.
#include "screens/editrecord.hpp"

#include "audit/change.hpp"
#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "screens/display.hpp"
#include "screens/fileproblems.hpp"
#include "screens/signedin.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace screens {
namespace {

using console::print;
using console::printline;
using records::a;
using records::fieldof;
using records::prisoner;

struct labelledfield {
    std::string_view text;
    records::recordfield field;
};

// The record as it was before the change, in the order shown.
constexpr std::array<labelledfield, 17> oldrecordfields = {{
    {"\nPRISONER'S NAME: ", fieldof<&prisoner::name>},
    {"\nPRISONER'S GENDER: ", fieldof<&prisoner::gender>},
    {"\nPRISONER'S AGE: ", fieldof<&prisoner::age>},
    {"\nPRISONER'S WEIGHT: ", fieldof<&prisoner::weight>},
    {"\nPRISONER'S HEIGHT: ", fieldof<&prisoner::height>},
    {"\nPRISONER'S HAIRCOLOR: ", fieldof<&prisoner::haircolor>},
    {"\nPRISONER'S EYECOLOR: ", fieldof<&prisoner::eyecolor>},
    {"\nPRISONER'S CRIME: ", fieldof<&prisoner::crime>},
    {"\nTHE PLACE WHERE THE PRISONER WAS CONVICTED: ", fieldof<&prisoner::place>},
    {"\nCOURT: ", fieldof<&prisoner::court>},
    {"\nPRISONER'S LAWYER: ", fieldof<&prisoner::lawyer>},
    {"\nPRISONER'S CONVICTION: ", fieldof<&prisoner::conviction>},
    {"\nTHE DATE PUNISHMENT STARTED AT: ", fieldof<&prisoner::startdate>},
    {"\nTHE DATE PUNISHMENT ENDS AT: ", fieldof<&prisoner::enddate>},
    {"\nPRISONER'S EMERGENCY CONTACT: ", fieldof<&prisoner::contact>},
    {"\nRELATION OF EMERGENCY CONTACT WITH PRISONER: ", fieldof<&prisoner::relation>},
    {"\nEMERGENCY CONTACT'S PHONE NUMBER: ", fieldof<&prisoner::phone>},
}};

struct editchoice {
    std::string_view menutext;
    std::string_view firstprompt;
    std::string_view secondprompt;
    records::recordfield field;
};

constexpr int wholerecord = 18;
constexpr int goback = 19;

// Choices 1 to 17 change one field each; 18 and 19 have no field of their own.
constexpr std::array<editchoice, 19> editchoices = {{
    {"\n1.NAME.", "\nENTER THE NEW DATA:", "\nNAME:", fieldof<&prisoner::name>},
    {"\n2.GENDER.", "\nENTER THE NEW DATA:", "\nGENDER:", fieldof<&prisoner::gender>},
    {"\n3.AGE.", "\nENTER THE NEW DATA:", "\nAGE:", fieldof<&prisoner::age>},
    {"\n4.WEIGHT.", "\nENTER THE NEW DATA:", "\nWEIGHT:", fieldof<&prisoner::weight>},
    {"\n5.HEIGHT.", "ENTER THE NEW DATA:", "\nHEIGHT:", fieldof<&prisoner::height>},
    {"\n6.HAIRCOLOR.", "ENTER THE NEW DATA:", "\nHAIRCOLOR:", fieldof<&prisoner::haircolor>},
    {"\n7.EYECOLOR.", "ENTER THE NEW DATA:", "\nEYECOLOR:", fieldof<&prisoner::eyecolor>},
    {"\n8.CRIME.", "ENTER THE NEW DATA:", "\nCRIME:", fieldof<&prisoner::crime>},
    {"\n9.PLACE WHERE THE PRISONER WAS CONVICTED.",
     "ENTER THE NEW DATA:", "\nPLACE:", fieldof<&prisoner::place>},
    {"\n10.COURT.", "ENTER THE NEW DATA:", "\nCOURT:", fieldof<&prisoner::court>},
    {"\n11.LAWYER.", "ENTER THE NEW DATA:", "\nLAWYER:", fieldof<&prisoner::lawyer>},
    {"\n12.CONVICTION.", "ENTER THE NEW DATA:", "\nCONVICTION:", fieldof<&prisoner::conviction>},
    {"\n13.STARTING DATE OF PUNISHMENT.",
     "ENTER THE NEW DATA:", "\nSTARTING DATE OF PUNISHMENT:", fieldof<&prisoner::startdate>},
    {"\n14.ENDING DATE OF PUNISHMENT.",
     "ENTER THE NEW DATA:", "\nENDING DATE OF PUNISHMENT:", fieldof<&prisoner::enddate>},
    {"\n15.EMERGENCY CONTACT.",
     "ENTER THE NEW DATA:", "\nEMERGENCY CONTACT:", fieldof<&prisoner::contact>},
    {"\n16.RELATION OF EMERGENCY CONTACT.",
     "ENTER THE NEW DATA:", "\nRELATION OF EMERGENCY CONTACT:", fieldof<&prisoner::relation>},
    {"\n17.EMERGENCY CONTACT'S PHONE NUMBER.",
     "ENTER THE NEW DATA:", "\nPHONE NUMBER OF EMERGENCY CONTACT:", fieldof<&prisoner::phone>},
    {"\n18.WHOLE RECORD.", "ENTER THE NEW DATA:", "", {}},
    {"\n19.GO BACK TO MAIN MENU.", "", "", {}},
}};

// Choice 18: every field but the ID, in the order asked.
constexpr std::array<labelledfield, 17> wholerecordfields = {{
    {"\tPRISONER NAME:", fieldof<&prisoner::name>},
    {"\tGENDER:", fieldof<&prisoner::gender>},
    {"\tAGE:", fieldof<&prisoner::age>},
    {"\tWEIGHT:", fieldof<&prisoner::weight>},
    {"\tHEIGHT:", fieldof<&prisoner::height>},
    {"\tHAIRCOLOR:", fieldof<&prisoner::haircolor>},
    {"\tEYECOLOR:", fieldof<&prisoner::eyecolor>},
    {"\tCRIME:", fieldof<&prisoner::crime>},
    {"\tTHE PLACE WHERE THE PRISONER WAS CONVICTED:", fieldof<&prisoner::place>},
    {"\tCOURT:", fieldof<&prisoner::court>},
    {"\tLAWYER:", fieldof<&prisoner::lawyer>},
    {"\tCONVICTION:", fieldof<&prisoner::conviction>},
    {"\tTHE DATE PUNISHMENT STARTED AT:", fieldof<&prisoner::startdate>},
    {"\tTHE DATE PUNISHMENT ENDS AT:", fieldof<&prisoner::enddate>},
    {"\tNAME OF EMERGENCY CONTACT:", fieldof<&prisoner::contact>},
    {"\tRELATION OF EMERGENCY CONTACT WITH PRISONER:", fieldof<&prisoner::relation>},
    {"\tPHONE NUMBER OF EMERGENCY CONTACT:", fieldof<&prisoner::phone>},
}};

void showtitle() {
    console::clearscreen();
    printline("\n\n\t\t*******************************");
    print("\t\t* WELCOME TO THE EDITING MENU *");
    printline("\n\t\t*******************************\n");
}

void showoldrecord(const prisoner &record) {
    print("\nYOUR OLD RECORD WAS AS:");
    for (const labelledfield &each : oldrecordfields) {
        print(each.text);
        console::printstored(records::fieldtext(each.field.in(record)));
    }
}

// Asks until the operator gives a choice of the edit menu.
int askchoice() {
    print("\n\n\t\tWHAT WOULD YOU LIKE TO EDIT..");
    for (const editchoice &each : editchoices) {
        print(each.menutext);
    }
    for (;;) {
        print("\n\tENTER YOUR CHOICE:");
        console::flushinput();
        std::optional<int> choice = console::readnumber();
        console::flushinput();
        if (choice && *choice >= 1 && *choice <= goback) {
            return *choice;
        }
        printline("\nYOU TYPED SOMETHING ELSE...TRY AGAIN");
    }
}

// Reads the new text of the chosen field or fields into the record.
void asknewdata(int choice, prisoner &record) {
    const editchoice &chosen = editchoices[static_cast<std::size_t>(choice - 1)];
    print(chosen.firstprompt);
    if (choice != wholerecord) {
        print(chosen.secondprompt);
        console::readline(chosen.field.in(record));
        return;
    }
    for (const labelledfield &each : wholerecordfields) {
        print(each.text);
        console::readline(each.field.in(record));
    }
}

// Rewrites the record shown, at the offset, as `record`, its line in the trail first: the line is
// kept once the record is on disk, and cut off again when it is not rewritten; unnoted where the
// line cannot be written, and the record is then left as it was. A rewrite that changes no byte
// changes nothing, and has no line.
records::change rewritenoted(records::datafile &file, off_t offset, const prisoner &shown,
                             prisoner &record) {
    audit::change change(signedin(), file.openfile());
    auto rewrite = [&] { return file.rewriteinplace(offset, shown, record); };
    if (std::memcmp(&shown, &record, sizeof record) == 0) {
        return change ? rewrite().result : change.refusal().result;
    }
    return change.make(audit::editevent(shown, record), rewrite).result;
}

enum class pass { completed, notfound, leftscreen, nofile };

pass editonce() {
    print("\n\tENTER THE PRISONER NAME TO BE EDITED:");
    console::flushinput();
    console::readline();
    print("\n\tENTER ID:");
    std::string typed = console::readline();
    records::datafile file(progressline);
    if (!file.openupdating()) {
        reportunopened(file.openfailure());
        return pass::nofile;
    }
    records::found match = file.nextwithid(typed, records::lettercase::exact);
    if (!match) {
        bool unreadable = file.failed();
        file.close();
        if (unreadable) {
            reportreadfailure(); // the record may well be there
        } else {
            printline("\nTHE RECORD DOES NOT EXIST::");
        }
        return pass::notfound;
    }
    a = *match.record;
    const prisoner shown = a; // what the operator decides the change on
    showoldrecord(shown);
    int choice = askchoice();
    if (choice == goback) {
        printline("\nPRESS ANY KEY TO GO BACK...");
        console::getkey();
        file.close();
        return pass::leftscreen;
    }
    asknewdata(choice, a);
    records::change rewritten = rewritenoted(file, match.offset, shown, a);
    console::clearscreen();
    switch (rewritten) {
    case records::change::done:
        printline("\n\t\tEDITING COMPLETED...");
        printline("--------------------");
        printline("THE NEW RECORD IS:");
        printline("--------------------");
        showrecord(a);
        break;
    case records::change::replaced: // the record shown is no longer there as it was
        printline("\n\t\tTHE FILE WAS CHANGED MEANWHILE...THE RECORD IS UNCHANGED.");
        break;
    case records::change::busy:
        printline("\n\t\tTHE FILE IS BUSY...THE RECORD IS UNCHANGED.");
        break;
    case records::change::unnoted:
        printline("\n\t\t" + unnotedwords("THE RECORD IS UNCHANGED."));
        break;
    default:
        printline("\n\t\tEDITING FAILED...THE RECORD IS UNCHANGED.");
        break;
    }
    file.close();
    return pass::completed;
}

} // namespace

void editrecord() {
    showtitle();
    int answer = 'Y';
    while (console::isyes(answer)) {
        switch (editonce()) {
        case pass::completed:
            print("\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)");
            break;
        case pass::notfound:
            print("\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)");
            break;
        case pass::leftscreen:
        case pass::nofile:
            return;
        }
        answer = static_cast<unsigned char>(console::readchar());
    }
    print("\tPRESS ENTER TO EXIT EDITING MENU.");
    console::getkey();
}

} // namespace screens
