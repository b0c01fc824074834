// Removes every record of one ID, behind the password, by rewriting the data file.
#include "screens/deleterecord.hpp"

#include "console/console.hpp"
#include "records/datafile.hpp"
#include "screens/fileproblems.hpp"
#include "settings/settings.hpp"

#include <string>
#include <string_view>

namespace screens {
namespace {

using console::print;
using console::printline;

// How one pass ended; the busy ones when another instance kept the data file locked too long.
enum class passresult { deleted, notdeleted, deletebusy, ownerlost, nodatafile, notemp, tempbusy };

// What one pass found in its way, for the words of a pass that ended early.
struct passend {
    passresult result;
    int openerror = 0;    // why the data file could not be opened
    mode_t tempblocker{}; // the type of what stands under the name "temp"
};

// Four keys, each answered with a star; Enter is a key like any other. A wrong password ends
// the program.
void askpassword() {
    printline("\nENTER PASSWORD");
    console::secret password;
    password.readmasked(settings::passwordlength, false);
    bool accepted = settings::acceptspasswordignoringcase(password.text());
    if (!accepted) {
        printline("\nSorry!Invalid password");
        console::endsession(console::exitfinished);
    }
    printline("\n\t\t*ACCESS GRANTED*\n");
}

// Opens the data file and "temp", asks the ID and rewrites the file without its records. Both
// files are closed again on return, and "temp" is gone.
passend droprecords() {
    records::tempcopy copy;
    if (!copy.opendatafile()) {
        return {passresult::nodatafile, copy.openfailure()};
    }
    switch (copy.createtemp()) {
    case records::change::done:
        break;
    case records::change::busy:
        return {passresult::tempbusy};
    default:
        return {passresult::notemp, 0, copy.tempblocker()};
    }
    print("\n\tENTER THE ID OF RECORD TO BE DELETED:");
    console::flushinput();
    std::string id = console::readline();
    switch (copy.dropbyid(id)) {
    case records::change::done:
        return {passresult::deleted};
    case records::change::busy:
        return {passresult::deletebusy};
    case records::change::ownerlost:
        return {passresult::ownerlost};
    default:
        return {passresult::notdeleted};
    }
}

// What stands under the name "temp" where a new "temp" cannot be made, in the system's words.
std::string_view tempinway(mode_t type) {
    switch (type) {
    case 0:
        return "";
    case S_IFDIR:
        return "...A DIRECTORY NAMED TEMP IS IN THE WAY.";
    default:
        return "...SOMETHING NAMED TEMP THAT IS NO FILE IS IN THE WAY.";
    }
}

} // namespace

void deleterecord() {
    console::clearscreen();
    printline("\n\n\t\t*************************");
    print("\t\t* WELCOME TO DELETE MENU*");
    printline("\n\t\t*************************\n");
    askpassword();

    char answer = 'Y';
    while (console::isyes(answer)) {
        print("\n\tENTER THE NAME OF PRISONER TO BE DELETED:");
        console::flushinput();
        console::readline(); // records go by ID alone
        passend ended = droprecords();
        switch (ended.result) {
        case passresult::nodatafile:
            reportunopened(ended.openerror);
            return;
        case passresult::notemp:
            print("\nSYSTEM ERROR");
            print(tempinway(ended.tempblocker));
            print("\nPRESS ANY KEY TO GO BACK");
            console::getkey();
            return;
        case passresult::tempbusy:
            print("\nTHE FILE IS BUSY...ANOTHER USER IS CHANGING IT.");
            print("\nPRESS ANY KEY TO GO BACK");
            console::getkey();
            return;
        case passresult::deleted:
            print("\nDELETED SUCCESFULLY...");
            break;
        case passresult::notdeleted:
            print("\nSYSTEM ERROR...THE RECORDS ARE NOT DELETED.");
            break;
        case passresult::deletebusy:
            print("\nTHE FILE IS BUSY...THE RECORDS ARE NOT DELETED.");
            break;
        case passresult::ownerlost:
            print("\nTHE FILE'S OWNER OR GROUP CANNOT BE KEPT...THE RECORDS ARE NOT DELETED.");
            break;
        }
        console::getkey();
        print("\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):");
        console::flushinput();
        answer = console::readchar();
    }
    print("\n\n\tPRESS ANY KEY TO EXIT...");
    console::getkey();
}

} // namespace screens
