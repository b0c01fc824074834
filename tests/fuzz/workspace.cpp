// The fuzz targets' working directory and files.
#include "fuzz/workspace.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzzing {
namespace {

// Empty until the first enterworkspace, which takes that as the sign to make the directory.
std::string workingdirectory;

// Runs at exit, where an escaping exception would terminate the process, so a failed removal goes
// into the error code instead.
void removeworkingdirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(workingdirectory, ignored);
}

// Puts the descriptor in place of the standard one, giving a copy of what stood there.
int swapin(int descriptor, int standard) {
    int saved = ::dup(standard);
    // dup2 closes what stood at the standard number, so the copy has to be taken first or restore
    // would have nothing to put back.
    require(saved >= 0 && ::dup2(descriptor, standard) == standard, "a standard stream set aside");
    return saved;
}

void restore(int saved, int standard) {
    require(::dup2(saved, standard) == standard, "a standard stream put back");
    ::close(saved);
}

} // namespace

void require(bool holds, const char *rule) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", rule);
        // An abort skips atexit handlers, so the working directory stays behind with the files of
        // the failing run.
        std::abort();
    }
}

void enterworkspace(const std::string &target, const std::function<void()> &prepare) {
    if (workingdirectory.empty()) {
        // mkdtemp replaces the six X's in place, so the pattern becomes the directory's path.
        std::string pattern = std::filesystem::temp_directory_path() / "prisonrec-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "a working directory");
        workingdirectory = pattern;
        std::atexit(removeworkingdirectory);
    }
    std::filesystem::path own = std::filesystem::path(workingdirectory) / target;
    // True only when the directory is new: a target entered 1000 times prepares once, and files
    // from earlier inputs are still there.
    bool made = std::filesystem::create_directory(own);
    std::filesystem::current_path(own);
    if (made && prepare) {
        prepare();
    }
}

std::string readfile(const char *name) {
    std::string bytes;
    int file = ::open(name, O_RDONLY | O_CLOEXEC);
    // A missing file and an empty one both read as ""; present() tells them apart.
    if (file < 0) {
        return bytes;
    }
    char piece[65536];
    for (ssize_t got = 0; (got = ::read(file, piece, sizeof piece)) > 0;) {
        bytes.append(piece, static_cast<std::size_t>(got));
    }
    ::close(file);
    return bytes;
}

void writefile(const char *name, std::string_view bytes) {
    int file = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(file >= 0, "a file of the working directory written");
    for (std::size_t at = 0; at < bytes.size();) {
        // A write may take fewer bytes than asked, so each round goes on from what was put. Empty
        // bytes skip the loop and leave an empty file.
        ssize_t put = ::write(file, bytes.data() + at, bytes.size() - at);
        require(put > 0, "a file of the working directory written");
        at += static_cast<std::size_t>(put);
    }
    ::close(file);
}

settings::login cheaplogin(std::string_view username, std::string_view password) {
    auto hashed = [](const std::string &secret) {
        // The programs' own setting ("$y$j9T$salt"), its memory cost (the digit) at the least.
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        crypt_data work{};
        require(crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) != nullptr &&
                    std::string_view(salt).starts_with("$y$j") && salt[4] >= '0' && salt[4] <= '9',
                "a password's setting");
        // Turns "$y$j9T$" into "$y$j0T$"; the check above makes sure that a digit stands here.
        salt[4] = '0';
        require(crypt_rn(secret.c_str(), salt, &work, sizeof work) != nullptr, "a password hashed");
        return std::string(work.output);
    };
    // The password "Abcd" gives one hash of "Abcd" and one of "abcd", each with its own random
    // salt.
    return {std::string(username), hashed(std::string(password)),
            hashed(settings::lowercase(password))};
}

bool present(const char *name) { return ::access(name, F_OK) == 0; }

int quietly(const char *output, const std::function<int()> &work) {
    // Text still buffered would otherwise come out in the work's file.
    std::fflush(nullptr);
    int printed = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    require(printed >= 0 && nowhere >= 0, "somewhere to print");
    int savedout = swapin(printed, STDOUT_FILENO);
    int savederr = swapin(nowhere, STDERR_FILENO);
    ::close(printed);
    ::close(nowhere);
    int result = work();
    // Flushed before the streams are put back, so that the work's last text reaches its file.
    std::fflush(nullptr);
    // Error flags stick to a stream, and one left by this run would show in the next.
    std::clearerr(stdout);
    std::clearerr(stderr);
    restore(savedout, STDOUT_FILENO);
    restore(savederr, STDERR_FILENO);
    return result;
}

} // namespace fuzzing
