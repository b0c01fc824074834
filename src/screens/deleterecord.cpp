// Removes every record of one ID, behind the password, by rewriting the data file; the records
// removed go into the delete's line of the trail, written before the new file is put in place,
// both under one hold of the lock.
#include "screens/deleterecord.hpp"

#include "audit/change.hpp"
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "files/changelock.hpp"
#include "records/datafile.hpp"
#include "screens/display.hpp"
#include "screens/fileproblems.hpp"
#include "screens/signedin.hpp"
#include "screens/trailnote.hpp"
#include "settings/settings.hpp"

#include <span>
#include <string>
#include <string_view>

namespace screens {
namespace {

using console::print;
using console::printline;

// How far one pass came: the data file not opened, "temp" left behind and not cleared away, or
// the delete made or refused.
enum class step { opening, clearingtemp, deleting };

// How one pass ended, and what it found in its way, for the words of a pass that ended early.
struct passend {
    step reached;
    records::changed outcome = {records::change::done}; // of clearing "temp", or of the delete
    mode_t tempblocker{}; // the type of what stands under the name "temp"
};

// Four keys, each answered with a star; Enter is a key like any other: the password of the officer
// signed in. A wrong one is written to the trail (where it can be) and ends the program.
void askpassword() {
    printline("\nENTER PASSWORD");
    console::secret password;
    password.readmasked(settings::passwordlength, false);
    bool accepted = settings::acceptsanycase(signedin().officer, password.text());
    if (!accepted) {
        noteintrail(audit::deleterefusedevent());
        printline("\nSorry!Invalid password");
        console::endsession(commandline::exitdone);
    }
    printline("\n\t\t*ACCESS GRANTED*\n");
}

// Deletes the ID's records, the delete's line in the trail written once the copy without them is
// whole and before it is put in place: the line is kept once the new file is in place, and cut
// off again when it is not; unnoted where the line cannot be written, and nothing is deleted. A
// delete that finds no record of the ID changes no record, and has no line.
records::changed deletenoted(records::removal &removing, std::string_view id) {
    audit::change change(signedin(), removing.openfile());
    if (!change) {
        return change.refusal();
    }
    if (records::changed copied = removing.prepare(id); copied != records::change::done) {
        return copied;
    }
    std::span<const records::prisoner> removed = removing.removed();
    audit::event what = audit::deleteevent(id, removed);
    return change.replace(removing.copy(), removed.empty() ? nullptr : &what);
}

// Opens the data file, clears away a "temp" left behind, asks the ID and rewrites the file
// without its records. The data file is closed again on return, and no "temp" is left.
passend deletepass() {
    records::removal removing(progressline);
    if (!removing.opendatafile()) {
        return {step::opening, {records::change::failed, removing.openfailure()}};
    }
    records::changed cleared = {records::change::done};
    {
        files::changelock lock;
        cleared = lock.held() ? removing.cleartemp() : records::lockrefusal(lock);
    }
    if (cleared != records::change::done) {
        return {step::clearingtemp, cleared, removing.tempblocker()};
    }
    print("\n\tENTER THE ID OF RECORD TO BE DELETED:");
    console::flushinput();
    std::string id = console::readline();
    return {step::deleting, deletenoted(removing, id)};
}

// Why a "temp" left behind could not be cleared away, in the system's words: another instance
// holds the lock, or something other than a file stands under the name "temp".
std::string_view blockedwords(const passend &ended) {
    if (ended.outcome == records::change::busy) {
        return "\nTHE FILE IS BUSY...ANOTHER USER IS CHANGING IT.";
    }
    switch (ended.tempblocker) {
    case 0:
        return "\nSYSTEM ERROR";
    case S_IFDIR:
        return "\nSYSTEM ERROR...A DIRECTORY NAMED TEMP IS IN THE WAY.";
    default:
        return "\nSYSTEM ERROR...SOMETHING NAMED TEMP THAT IS NO FILE IS IN THE WAY.";
    }
}

// How the delete itself ended, in the system's words.
std::string deletedwords(records::change result) {
    switch (result) {
    case records::change::done:
        return "\nDELETED SUCCESFULLY...";
    case records::change::busy:
        return "\nTHE FILE IS BUSY...THE RECORDS ARE NOT DELETED.";
    case records::change::ownerlost:
        return "\nTHE FILE'S OWNER OR GROUP CANNOT BE KEPT...THE RECORDS ARE NOT DELETED.";
    case records::change::unnoted:
        return "\n" + unnotedwords("THE RECORDS ARE NOT DELETED.");
    default:
        return "\nSYSTEM ERROR...THE RECORDS ARE NOT DELETED.";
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
        passend ended = deletepass();
        switch (ended.reached) {
        case step::opening:
            reportunopened(ended.outcome.failure);
            return;
        case step::clearingtemp:
            print(blockedwords(ended));
            print("\nPRESS ANY KEY TO GO BACK");
            console::getkey();
            return;
        case step::deleting:
            print(deletedwords(ended.outcome.result));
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
