// A file that a tool writes whole or not at all: its bytes go to a new file with no name in the
// directory of the name asked for, which is put on disk, given mode 0600 (it holds personal data)
// and only then renamed into place. Whatever ends the writing early, the name keeps what it
// had, or stays missing; and a name that is a symbolic link, or anything but a regular file, is
// refused rather than written through or replaced. A guarded run writes it with the caller's own
// rights: the file is the caller's, where the caller may write.
#pragma once

#include "files/error.hpp"

#include <span>
#include <string>
#include <string_view>

namespace admin {

class wholefile {
public:
    wholefile() = default;
    ~wholefile();
    wholefile(const wholefile &) = delete;
    wholefile &operator=(const wholefile &) = delete;

    // Looks at the name and makes the new file; the descriptor to write it through. A name of
    // `kept` in the working directory is refused: the files of the records there are never
    // written over.
    files::result<int> open(const std::string &path, std::span<const std::string_view> kept = {});
    // Puts what was written on disk and in place under the name, its directory synced.
    files::result<> finish();

private:
    files::result<int> openhere(const std::string &path, std::span<const std::string_view> kept);
    files::result<> finishhere();

    std::string name;    // as given
    std::string base;    // its last part, in `directory`
    std::string staging; // the name the file is linked under before the rename, once it is
    int directory = -1;
    int descriptor = -1;
};

} // namespace admin
