// Temporary working directories for tests.
#include "support/workdir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

// Gives a test its own directory under the system's temporary one and removes it with its contents
// when the object ends. The file helpers build their paths with `pathof`; `write`, `read` and
// `mode` throw on failure, while the destructors ignore errors. `insidedir` moves the whole
// process into the directory and later back.
workdir::workdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "prisonrec-test-XXXXXX");
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the name of the directory
    // made.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    root = pattern;
}

workdir::~workdir() {
    std::error_code ignored;
    // A test may have taken away the directory's permissions, and without them its entries could
    // not be removed.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

std::string workdir::pathof(std::string_view name) const { return root + "/" + std::string(name); }

void workdir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream file(pathof(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + pathof(name));
    }
}

std::string workdir::read(std::string_view name) const {
    std::ifstream file(pathof(name), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + pathof(name));
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool workdir::exists(std::string_view name) const {
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(pathof(name).c_str(), &status) == 0;
}

unsigned workdir::mode(std::string_view name) const {
    struct stat status {};
    if (stat(pathof(name).c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + pathof(name));
    }
    // The mask drops the file type: a regular file's 0100600 becomes 0600.
    return status.st_mode & 07777;
}

insidedir::insidedir(const workdir &directory) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(directory.path());
}

insidedir::~insidedir() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

} // namespace testsupport
