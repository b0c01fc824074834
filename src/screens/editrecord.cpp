// Changes one field of a record, or all but its ID, in place in the data file.
//
// Every pass opens the data file afresh, finds the first record with the typed ID (exactly, in
// its letter case), and writes the changed record back over it. Only the changed field or fields
// are written anew; every other byte goes back as it was read. The file is closed before the
// operator is asked whether to go on.
#include "screens/editrecord.hpp"

#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/display.hpp"
#include "records/prisoner.hpp"
#include "screens/fileproblems.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace screens {
namespace {

using console::print;
using console::printline;
using records::a;

struct labelledfield {
    std::string_view text;
    std::span<char> field;
};

// The record as it was before the change, in the order shown.
constexpr std::array<labelledfield, 17> oldrecordfields = {{
    {"\nPRISONER'S NAME: ", a.name},
    {"\nPRISONER'S GENDER: ", a.gender},
    {"\nPRISONER'S AGE: ", a.age},
    {"\nPRISONER'S WEIGHT: ", a.weight},
    {"\nPRISONER'S HEIGHT: ", a.height},
    {"\nPRISONER'S HAIRCOLOR: ", a.haircolor},
    {"\nPRISONER'S EYECOLOR: ", a.eyecolor},
    {"\nPRISONER'S CRIME: ", a.crime},
    {"\nTHE PLACE WHERE THE PRISONER WAS CONVICTED: ", a.place},
    {"\nCOURT: ", a.court},
    {"\nPRISONER'S LAWYER: ", a.lawyer},
    {"\nPRISONER'S CONVICTION: ", a.conviction},
    {"\nTHE DATE PUNISHMENT STARTED AT: ", a.startdate},
    {"\nTHE DATE PUNISHMENT ENDS AT: ", a.enddate},
    {"\nPRISONER'S EMERGENCY CONTACT: ", a.contact},
    {"\nRELATION OF EMERGENCY CONTACT WITH PRISONER: ", a.relation},
    {"\nEMERGENCY CONTACT'S PHONE NUMBER: ", a.phone},
}};

struct editchoice {
    std::string_view menutext;
    std::string_view firstprompt;
    std::string_view secondprompt;
    std::span<char> field;
};

constexpr int wholerecord = 18;
constexpr int goback = 19;

// Choices 1 to 17 change one field each; 18 and 19 have no field of their own.
constexpr std::array<editchoice, 19> editchoices = {{
    {"\n1.NAME.", "\nENTER THE NEW DATA:", "\nNAME:", a.name},
    {"\n2.GENDER.", "\nENTER THE NEW DATA:", "\nGENDER:", a.gender},
    {"\n3.AGE.", "\nENTER THE NEW DATA:", "\nAGE:", a.age},
    {"\n4.WEIGHT.", "\nENTER THE NEW DATA:", "\nWEIGHT:", a.weight},
    {"\n5.HEIGHT.", "ENTER THE NEW DATA:", "\nHEIGHT:", a.height},
    {"\n6.HAIRCOLOR.", "ENTER THE NEW DATA:", "\nHAIRCOLOR:", a.haircolor},
    {"\n7.EYECOLOR.", "ENTER THE NEW DATA:", "\nEYECOLOR:", a.eyecolor},
    {"\n8.CRIME.", "ENTER THE NEW DATA:", "\nCRIME:", a.crime},
    {"\n9.PLACE WHERE THE PRISONER WAS CONVICTED.", "ENTER THE NEW DATA:", "\nPLACE:", a.place},
    {"\n10.COURT.", "ENTER THE NEW DATA:", "\nCOURT:", a.court},
    {"\n11.LAWYER.", "ENTER THE NEW DATA:", "\nLAWYER:", a.lawyer},
    {"\n12.CONVICTION.", "ENTER THE NEW DATA:", "\nCONVICTION:", a.conviction},
    {"\n13.STARTING DATE OF PUNISHMENT.",
     "ENTER THE NEW DATA:", "\nSTARTING DATE OF PUNISHMENT:", a.startdate},
    {"\n14.ENDING DATE OF PUNISHMENT.",
     "ENTER THE NEW DATA:", "\nENDING DATE OF PUNISHMENT:", a.enddate},
    {"\n15.EMERGENCY CONTACT.", "ENTER THE NEW DATA:", "\nEMERGENCY CONTACT:", a.contact},
    {"\n16.RELATION OF EMERGENCY CONTACT.",
     "ENTER THE NEW DATA:", "\nRELATION OF EMERGENCY CONTACT:", a.relation},
    {"\n17.EMERGENCY CONTACT'S PHONE NUMBER.",
     "ENTER THE NEW DATA:", "\nPHONE NUMBER OF EMERGENCY CONTACT:", a.phone},
    {"\n18.WHOLE RECORD.", "ENTER THE NEW DATA:", "", {}},
    {"\n19.GO BACK TO MAIN MENU.", "", "", {}},
}};

// Choice 18: every field but the ID, in the order asked.
constexpr std::array<labelledfield, 17> wholerecordfields = {{
    {"\tPRISONER NAME:", a.name},
    {"\tGENDER:", a.gender},
    {"\tAGE:", a.age},
    {"\tWEIGHT:", a.weight},
    {"\tHEIGHT:", a.height},
    {"\tHAIRCOLOR:", a.haircolor},
    {"\tEYECOLOR:", a.eyecolor},
    {"\tCRIME:", a.crime},
    {"\tTHE PLACE WHERE THE PRISONER WAS CONVICTED:", a.place},
    {"\tCOURT:", a.court},
    {"\tLAWYER:", a.lawyer},
    {"\tCONVICTION:", a.conviction},
    {"\tTHE DATE PUNISHMENT STARTED AT:", a.startdate},
    {"\tTHE DATE PUNISHMENT ENDS AT:", a.enddate},
    {"\tNAME OF EMERGENCY CONTACT:", a.contact},
    {"\tRELATION OF EMERGENCY CONTACT WITH PRISONER:", a.relation},
    {"\tPHONE NUMBER OF EMERGENCY CONTACT:", a.phone},
}};

void showtitle() {
    console::clearscreen();
    printline("\n\n\t\t*******************************");
    print("\t\t* WELCOME TO THE EDITING MENU *");
    printline("\n\t\t*******************************\n");
}

void showoldrecord() {
    print("\nYOUR OLD RECORD WAS AS:");
    for (const labelledfield &each : oldrecordfields) {
        print(each.text);
        print(records::fieldtext(each.field));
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

// Reads the new text of the chosen field or fields into the working record.
void asknewdata(int choice) {
    const editchoice &chosen = editchoices[static_cast<std::size_t>(choice - 1)];
    print(chosen.firstprompt);
    if (choice != wholerecord) {
        print(chosen.secondprompt);
        console::readline(chosen.field);
        return;
    }
    for (const labelledfield &each : wholerecordfields) {
        print(each.text);
        console::readline(each.field);
    }
}

enum class pass { completed, notfound, leftscreen, nofile };

pass editonce() {
    print("\n\tENTER THE PRISONER NAME TO BE EDITED:");
    console::flushinput();
    console::readline();
    print("\n\tENTER ID:");
    std::string typed = console::readline();
    records::datafile file;
    if (!file.openforupdating()) {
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
    const records::prisoner shown = a; // what the operator decides the change on
    showoldrecord();
    int choice = askchoice();
    if (choice == goback) {
        printline("\nPRESS ANY KEY TO GO BACK...");
        console::getkey();
        file.close();
        return pass::leftscreen;
    }
    asknewdata(choice);
    records::change rewritten = file.rewriteinplace(match.offset, shown, a);
    console::clearscreen();
    switch (rewritten) {
    case records::change::done:
        printline("\n\t\tEDITING COMPLETED...");
        printline("--------------------");
        printline("THE NEW RECORD IS:");
        printline("--------------------");
        records::showrecord(a);
        break;
    case records::change::replaced: // another instance rewrote the file or the record meanwhile
        printline("\n\t\tTHE FILE WAS CHANGED MEANWHILE...THE RECORD IS UNCHANGED.");
        break;
    case records::change::busy:
        printline("\n\t\tTHE FILE IS BUSY...THE RECORD IS UNCHANGED.");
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
        answer = console::readchar();
    }
    print("\tPRESS ENTER TO EXIT EDITING MENU.");
    console::getkey();
}

} // namespace screens
