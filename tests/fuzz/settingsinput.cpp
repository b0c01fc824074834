// The settings parser under arbitrary text.
#include "fuzz/settingsinput.hpp"

#include "settings/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace fuzzing {
namespace {

// Checks in every build, where assert would vanish under NDEBUG, and puts the rule on stderr
// before the abort ends the process.
void require(bool holds, const char *rule) {
    if (!holds) {
        std::fprintf(stderr, "settings rule broken: %s\n", rule);
        std::abort();
    }
}

} // namespace

void readsettings(std::string_view text) {
    files::result<settings::logins> read = settings::parse(text);
    if (!read) {
        std::string problem = files::describe(read.why());
        require(!problem.empty(), "a refusal says why");
        require(problem.find('\n') == std::string::npos, "the reason is one line");
        return;
    }
    require(!read->empty(), "a settings file holds a login");
    for (const settings::login &each : *read) {
        require(!settings::usernameproblem(each.username), "the user name is one word");
        // Compares addresses, not values: were "warden" given twice, find would return one address
        // for both, and the other entry would fail. A copy in place of the reference `each` would
        // never match.
        require(settings::find(*read, each.username) == &each, "each user name is given once");
    }
    // Compares the parsed logins rather than the text, so the input may be laid out differently
    // from what format writes.
    files::result<settings::logins> reread = settings::parse(settings::format(*read));
    require(reread && *reread == *read, "what was read reads back the same once written");
}

} // namespace fuzzing
