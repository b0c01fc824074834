// The settings parser under arbitrary text.
#include "fuzz/settingsinput.hpp"

#include "settings/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace fuzzing {
namespace {

void require(bool holds, const char *rule) {
    if (!holds) {
        std::fprintf(stderr, "settings rule broken: %s\n", rule);
        std::abort();
    }
}

} // namespace

void readsettings(std::string_view text) {
    files::result<settings::login> read = settings::parse(text);
    if (!read) {
        std::string problem = files::describe(read.why());
        require(!problem.empty(), "a refusal says why");
        require(problem.find('\n') == std::string::npos, "the reason is one line");
        return;
    }
    require(!settings::usernameproblem(read->username), "the user name is one word");
    files::result<settings::login> reread = settings::parse(settings::format(*read));
    require(reread && *reread == *read, "what was read reads back the same once written");
}

} // namespace fuzzing
