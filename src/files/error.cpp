// Failures and their words.
#include "files/error.hpp"

#include <cstring>

namespace files {

error posixerror(std::string_view doing, std::string_view file, int errnum) {
    return {std::string(doing), std::string(file), errnum};
}

error failure(std::string_view doing, std::string_view file) {
    return {std::string(doing), std::string(file), 0};
}

// `strerror` may return a buffer that a later call overwrites, so the words are copied into a
// string at once.
std::string systemwords(int errnum) { return std::strerror(errnum); }

std::string describe(const error &failed, wording form) {
    std::string said;
    // With no file name, the named and listed forms also begin with `doing`, so no stray space or
    // colon is left in front.
    if (form == wording::because || failed.file.empty()) {
        said = failed.doing;
    } else {
        said = failed.file + (form == wording::listed ? ": " : " ") + failed.doing;
    }
    if (failed.errnum == 0) {
        return said;
    }
    return form == wording::because ? said + ": " + systemwords(failed.errnum)
                                    : said + " (" + systemwords(failed.errnum) + ")";
}

} // namespace files
