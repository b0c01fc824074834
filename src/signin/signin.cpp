// Asking a tool's caller for an officer's login when guarded.
#include "signin/signin.hpp"

#include "audit/attempts.hpp"
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "commandline/exitstatus.hpp"
#include "files/error.hpp"
#include "guard/guard.hpp"
#include "settings/settings.hpp"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace signin {
namespace {

// The longest answer taken: a user name of the settings' longest, or a password.
constexpr std::size_t longestanswer = settings::longestusername + 1;

// The text goes to standard error, leaving standard output to the tool; the copy gives fputs the
// terminating zero that a string_view need not have.
void tell(std::string_view text) {
    std::fputs(std::string(text).c_str(), stderr);
    std::fflush(stderr);
}

// One line of standard input, read a byte at a time so that nothing after its line break is
// taken; nothing at the end of the input.
std::optional<std::string> readanswer() {
    std::string line;
    for (char byte = 0;;) {
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        // A signal that interrupts the read is no end of input, so the read is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error counts as the end too. An unfinished last line is still an answer, and an
        // empty line ended by its break gives an empty string, not nothing.
        if (got <= 0) {
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        if (byte == '\n') {
            return line;
        }
        // Bytes past the limit are read but dropped, so the rest of a long line is not taken for
        // the next answer. With a longest name of 10, a typed 15 bytes are kept as 11, still too
        // long to equal it.
        if (line.size() < longestanswer) {
            line += byte;
        }
    }
}

// The password, unechoed where standard input is a terminal.
std::optional<std::string> readpassword() {
    termios was{};
    // Echo is changed only once the old settings are held in `was`, which the restore below needs.
    bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &was) == 0;
    if (terminal) {
        termios quiet = was;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed ahead but not yet read.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::optional<std::string> typed = readanswer();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &was);
        tell("\n");
    }
    return typed;
}

int refuse(std::string_view program, std::string_view why) {
    tell(std::string(program) + ": " + std::string(why) + "\n");
    return commandline::exitrefused;
}

} // namespace

std::optional<int> officer(std::string_view program) {
    if (!guard::guarded() || getuid() == 0) {
        return std::nullopt;
    }
    // Read before the prompts, so that unreadable settings end the run with nothing asked.
    files::result<settings::logins> officers = settings::readfile();
    if (!officers) {
        return refuse(program, files::describe(officers.why()));
    }
    tell("USER NAME:");
    std::optional<std::string> name = readanswer();
    tell("PASSWORD:");
    std::optional<std::string> password = name ? readpassword() : std::nullopt;
    if (!name || !password) {
        tell("\n");
        return refuse(program, "the input ended before an officer signed in");
    }
    bool accepted = settings::accepts(*officers, *name, *password);
    // A typed name that matches no officer is replaced, so that it does not reach the refused
    // event.
    std::string named =
        settings::find(*officers, *name) != nullptr ? *name : std::string(audit::unknownname);
    std::string who = accepted ? *name : std::string();
    audit::notedattempt noted = audit::noteattempt(
        {who, std::string(program)},
        accepted ? audit::loginevent(*name) : audit::loginrefusedevent(named), named);
    // The attempt is already noted, and a right password waits as a wrong one does.
    if (noted.wait > 0) {
        tell("TOO MANY WRONG PASSWORDS FOR THIS NAME: THE ANSWER COMES IN " +
             std::to_string(noted.wait) + " SECONDS\n");
        std::this_thread::sleep_for(std::chrono::seconds(noted.wait));
    }
    if (!accepted) {
        return refuse(program, "the user name or the password is wrong");
    }
    // An accepted login whose line could not be written is refused, before anyone is signed in.
    if (!noted.written) {
        return refuse(program,
                      files::describe(noted.written.why()) + "; the login is not accepted");
    }
    audit::signin(*name);
    return std::nullopt;
}

} // namespace signin
