// The login settings file and the password checks, over libxcrypt.
#include "settings/settings.hpp"

#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "text/text.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace settings {
namespace {

constexpr std::string_view usernamekey = "username";
constexpr std::string_view passwordkey = "password";
constexpr std::string_view passwordnocasekey = "password_nocase";
// yescrypt, the method of every hash written here; a hash of any other method is refused.
constexpr char method[] = "$y$";
// A settings file is three short lines; anything much larger is not one.
constexpr std::size_t largestfile = 4096;
// The longest user name and two hashes fit many times over.
static_assert(longestusername * 4 <= largestfile);

std::optional<logins> kept;

void wipe(std::string &secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Equal strings take as long to compare as strings that differ in their last byte.
bool sameintime(std::string_view first, std::string_view second) {
    if (first.size() != second.size()) {
        return false;
    }
    unsigned difference = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        difference |= static_cast<unsigned>(static_cast<unsigned char>(first[i]) ^
                                            static_cast<unsigned char>(second[i]));
    }
    return difference == 0;
}

bool ishash(std::string_view text) {
    std::string_view prefix = method;
    if (text.size() <= prefix.size() || !text.starts_with(prefix)) {
        return false;
    }
    return std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '.' || c == '/' || c == '$';
    });
}

// The hash of the secret under the setting (a salt, or a whole hash to check against).
std::optional<std::string> cryptwith(std::string_view secret, const std::string &setting) {
    std::string phrase(secret);
    auto data = std::make_unique<crypt_data>();
    const char *made = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
    std::optional<std::string> result;
    if (made != nullptr && ishash(made)) {
        result = made;
    }
    explicit_bzero(data.get(), sizeof *data);
    wipe(phrase);
    return result;
}

// The parts of a yescrypt hash after its method: the cost parameters, the salt, the hash itself.
struct hashparts {
    std::string_view cost;
    std::string_view salt;
    std::string_view hashed;
};

std::optional<hashparts> splithash(std::string_view text) {
    text.remove_prefix(std::string_view(method).size());
    std::size_t first = text.find('$');
    std::size_t second = first == std::string_view::npos ? first : text.find('$', first + 1);
    if (second == std::string_view::npos || text.find('$', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return hashparts{text.substr(0, first), text.substr(first + 1, second - first - 1),
                     text.substr(second + 1)};
}

// The cost parameters of the hashes made here, as libxcrypt encodes them; empty when it cannot
// make a salt.
const std::string &owncost() {
    static const std::string cost = [] {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        if (crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
            return std::string();
        }
        std::string setting = std::string(salt) + "$"; // a hash with an empty hash part
        std::optional<hashparts> parts = splithash(setting);
        return parts ? std::string(parts->cost) : std::string();
    }();
    return cost;
}

// The digit's value in the alphabet of crypt(3).
std::size_t digitvalue(char digit) {
    constexpr std::string_view alphabet =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return alphabet.find(digit);
}

// Whether a check against the hash costs no more than one against a hash made here. The cost is
// three digits (flavour, log2 of the block count, block size); a hash is accepted with the same
// flavour and block size and no more blocks. Any other encoding must equal this system's own.
bool affordable(std::string_view cost) {
    const std::string &own = owncost();
    if (own.empty()) {
        return false;
    }
    if (own.size() != 3 || cost.size() != 3) {
        return cost == own;
    }
    return cost[0] == own[0] && cost[2] == own[2] && digitvalue(cost[1]) <= digitvalue(own[1]);
}

// Whether the text is a hash the login can check: libxcrypt takes its setting, its cost is
// affordable, its salt is not empty and its hash part is the 43 digits of a 256-bit hash.
bool usablehash(const std::string &text) {
    constexpr std::size_t hashdigits = 43;
    if (!ishash(text) || crypt_checksalt(text.c_str()) != CRYPT_SALT_OK) {
        return false;
    }
    std::optional<hashparts> parts = splithash(text);
    return parts && affordable(parts->cost) && !parts->salt.empty() &&
           parts->hashed.size() == hashdigits;
}

} // namespace

namespace {

// One login's three lines, as far as they are read.
struct group {
    std::optional<std::string> username, password, passwordnocase;
};

files::error malformed(const std::string &why) {
    return files::failure("is malformed: " + why, settingsfilename);
}

// The login of three lines read whole, or why it is malformed.
files::result<login> loginof(const group &lines) {
    if (!lines.username || !lines.password || !lines.passwordnocase) {
        return malformed("it needs username, password and password_nocase");
    }
    if (std::optional<std::string_view> wrong = usernameproblem(*lines.username)) {
        return malformed(std::string(*wrong));
    }
    if (!ishash(*lines.password) || !ishash(*lines.passwordnocase)) {
        return malformed("the passwords are not yescrypt hashes");
    }
    if (!usablehash(*lines.password) || !usablehash(*lines.passwordnocase)) {
        return malformed("a password hash is cut, lacks its salt or costs more than "
                         "prisonrec-setup's own");
    }
    return login{*lines.username, *lines.password, *lines.passwordnocase};
}

} // namespace

files::result<logins> parse(std::string_view text) {
    constexpr std::size_t linesalogin = 3;
    logins officers;
    group lines;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return malformed("line " + std::to_string(number) + " is not key=value");
        }
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        std::optional<std::string> *slot = key == usernamekey         ? &lines.username
                                           : key == passwordkey       ? &lines.password
                                           : key == passwordnocasekey ? &lines.passwordnocase
                                                                      : nullptr;
        if (slot == nullptr) {
            return malformed("line " + std::to_string(number) + " has an unknown key");
        }
        if (slot->has_value()) {
            return malformed(std::string(key) + " is given twice");
        }
        *slot = std::string(value);
        if (number % linesalogin == 0) {
            files::result<login> read = loginof(lines);
            if (!read) {
                return read.why();
            }
            if (find(officers, read->username) != nullptr) {
                return malformed("the user name " + read->username + " is given twice");
            }
            officers.push_back(*read);
            lines = group{};
        }
    }
    if (officers.empty() || number % linesalogin != 0) {
        files::result<login> read = loginof(lines); // the reason the last login is not whole
        return read.why();
    }
    return officers;
}

const login *find(const logins &officers, std::string_view username) {
    auto found = std::ranges::find(officers, username, &login::username);
    return found == officers.end() ? nullptr : &*found;
}

bool accepts(const logins &officers, std::string_view username, std::string_view password) {
    // Every name is compared in full, and one hash checked, whichever the name is.
    const login *found = nullptr;
    for (const login &each : officers) {
        if (sameintime(username, each.username)) {
            found = &each;
        }
    }
    if (officers.empty()) {
        return false;
    }
    bool samepassword = matches(password, (found != nullptr ? *found : officers.front()).password);
    return found != nullptr && samepassword;
}

std::optional<std::string_view> usernameproblem(std::string_view username) {
    static_assert(longestusername == 256, "the refusal below names the limit");
    if (username.empty()) {
        return "the user name is empty";
    }
    if (username.size() > longestusername) {
        return "the user name is longer than 256 bytes";
    }
    for (char c : username) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 127) {
            return "the user name must be one word, without blanks or control characters";
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> passwordproblem(std::string_view password) {
    // One key is one byte only for printable ASCII: a letter such as "ä" is two bytes, and two
    // keys at the delete screen's four-key gate.
    bool printable = std::ranges::all_of(password, [](char c) { return c >= ' ' && c <= '~'; });
    if (password.size() != passwordlength || !printable) {
        return "the password must be exactly four keys of printable ASCII (letters, digits, "
               "punctuation or blanks)";
    }
    return std::nullopt;
}

std::optional<std::string> hash(std::string_view secret) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        return std::nullopt;
    }
    return cryptwith(secret, salt);
}

bool matches(std::string_view secret, std::string_view hashed) {
    if (secret.find('\0') != std::string_view::npos || !ishash(hashed)) {
        return false;
    }
    std::optional<std::string> made = cryptwith(secret, std::string(hashed));
    return made && sameintime(*made, hashed);
}

std::string lowercase(std::string_view text) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), text::foldcase);
    return folded;
}

std::optional<login> makelogin(std::string_view username, std::string_view password) {
    std::string folded = lowercase(password);
    std::optional<std::string> exact = hash(password);
    std::optional<std::string> nocase = hash(folded);
    wipe(folded);
    if (!exact || !nocase) {
        return std::nullopt;
    }
    return login{std::string(username), *exact, *nocase};
}

std::string format(const login &settings) {
    return std::string(usernamekey) + "=" + settings.username + "\n" + std::string(passwordkey) +
           "=" + settings.password + "\n" + std::string(passwordnocasekey) + "=" +
           settings.passwordnocase + "\n";
}

std::string format(const logins &officers) {
    std::string text;
    for (const login &each : officers) {
        text += format(each);
    }
    return text;
}

namespace {

// Whether the process has the group, as its own or a supplementary one.
bool ofgroup(gid_t group) {
    if (getegid() == group) {
        return true;
    }
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    count = getgroups(count, groups.data());
    return count > 0 &&
           std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Whether the file is of the group that shares the working directory, and this process one of
// that group. There any member may replace the file, so a file another member owns is no less
// trusted than one's own: prisonrec-check says what such a directory lets its members do.
bool sharedbygroup(const struct stat &status) {
    struct stat directory {};
    return stat(".", &directory) == 0 && files::groupshared(directory) &&
           status.st_gid == directory.st_gid && ofgroup(directory.st_gid);
}

// Why the open settings file is not to be trusted, or nothing: whoever may write it sets the
// password, so it must be a regular file that only this user or root owns (or, in a group-shared
// directory, a member of its group) and only its owner may write, as sshd's StrictModes asks of a
// user's keys.
std::optional<std::string> untrusted(const struct stat &status) {
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by group or others, and not trusted";
    }
    if (status.st_uid != geteuid() && status.st_uid != 0 && !sharedbygroup(status)) {
        return "is owned by neither this user nor root, and not trusted";
    }
    return std::nullopt;
}

} // namespace

files::result<logins> readfile() {
    // O_NONBLOCK: a FIFO in its place must not hold the start up; regular files ignore it.
    // O_NOFOLLOW: a link is never followed, since whoever may change the link picks the file.
    int descriptor = ::open(settingsfilename, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT ? files::failure("is missing", settingsfilename)
               : errno == ELOOP
                   ? files::failure("is a symbolic link, and not trusted", settingsfilename)
                   : files::posixerror("cannot be read", settingsfilename, errno);
    }
    // Judged by the file opened, not by the name, which another may point elsewhere meanwhile.
    struct stat status {};
    std::string text;
    files::error failed;
    std::optional<std::string> distrust;
    if (fstat(descriptor, &status) != 0) {
        failed = files::posixerror("cannot be read", settingsfilename, errno);
    } else if ((distrust = untrusted(status))) {
        failed = files::failure(*distrust, settingsfilename);
    } else {
        char bytes[largestfile + 1];
        for (;;) {
            ssize_t got = ::read(descriptor, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                failed = files::posixerror("cannot be read", settingsfilename, errno);
                break;
            }
            text.append(bytes, static_cast<std::size_t>(got));
            if (text.size() > largestfile) {
                failed = files::failure("is too large to be a settings file", settingsfilename);
                break;
            }
            if (got == 0) {
                break;
            }
        }
    }
    ::close(descriptor);
    if (failed) {
        return failed;
    }
    return parse(text);
}

namespace {

// Whether the settings file is still the one a change was allowed against: absent, or holding
// those logins.
files::result<> stillreplacing(const std::optional<logins> &replacing) {
    struct stat status {};
    bool exists = lstat(settingsfilename, &status) == 0;
    if (!exists && errno != ENOENT) {
        return files::posixerror("cannot be looked at", settingsfilename, errno);
    }
    std::optional<logins> current;
    if (exists) {
        if (files::result<logins> read = readfile()) {
            current = *read;
        }
    }
    if (exists != replacing.has_value() || current != replacing) {
        return files::failure("was changed meanwhile by another run; the login is unchanged",
                              settingsfilename);
    }
    return files::done{};
}

// Gives the new settings file the old one's owner, group and mode, so that a change by one
// officer leaves it as every other could read it; where there is no old one, 0600, or what a new
// file of a group-shared office takes. Of the old mode no bit for others is kept, and the
// group's only where the group shares the directory: the hashes are read by no one the office
// does not need. The owner is given where this user may (root, or the owner itself); elsewhere
// the file may be the changer's only where the others still trust it. The mode is set outright,
// whatever the umask. Whether all of it was given.
bool keepaccess(int descriptor, const struct stat *old) {
    if (old == nullptr) {
        return fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 &&
               files::sharenew(descriptor, S_IRGRP, newsettingsname);
    }
    struct stat directory {};
    bool shared = stat(".", &directory) == 0 && files::groupshared(directory);
    mode_t keptmode = old->st_mode & (S_IRWXU | (shared ? S_IRWXG : 0));
    bool ownerkept = old->st_uid == geteuid() || fchown(descriptor, old->st_uid, old->st_gid) == 0;
    if (fchown(descriptor, static_cast<uid_t>(-1), old->st_gid) != 0 ||
        fchmod(descriptor, keptmode) != 0) {
        return false;
    }
    struct stat made {};
    return ownerkept || (fstat(descriptor, &made) == 0 && sharedbygroup(made));
}

} // namespace

files::result<> writefile(const logins &officers, const std::optional<logins> &replacing,
                          const files::changelock &held) {
    // A file the program would refuse to load is never written in place of one it loads.
    const std::string text = format(officers);
    std::optional<files::result<logins>> reread;
    if (text.size() <= largestfile) {
        reread = parse(text);
    }
    if (!reread || !*reread) {
        return files::failure("the new " + std::string(settingsfilename) + " would not load (" +
                              (reread ? files::describe(reread->why()) : "it is too large") +
                              "); the login is unchanged");
    }
    if (!held.held()) {
        return files::failure(held.busy()
                                  ? "another run is changing the directory; the login is unchanged"
                                  : "the working directory cannot be locked; the login is "
                                    "unchanged");
    }
    if (files::result<> still = stillreplacing(replacing); !still) {
        return still;
    }
    if (unlink(newsettingsname) != 0 && errno != ENOENT) {
        return files::posixerror("cannot be replaced", newsettingsname, errno);
    }
    struct stat old {};
    bool hasold = replacing && lstat(settingsfilename, &old) == 0 && S_ISREG(old.st_mode);
    int descriptor = ::open(newsettingsname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        return files::posixerror("cannot be created", newsettingsname, errno);
    }
    if (!keepaccess(descriptor, hasold ? &old : nullptr)) {
        ::close(descriptor);
        unlink(newsettingsname);
        return files::failure("cannot keep its owner, group and mode; the login is unchanged",
                              settingsfilename);
    }
    bool written = files::writeall(descriptor, text, newsettingsname) && fsync(descriptor) == 0;
    int error = errno;
    if (::close(descriptor) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written && std::rename(newsettingsname, settingsfilename) != 0) {
        error = errno;
        written = false;
    }
    if (!written) {
        unlink(newsettingsname);
        return files::posixerror("cannot be written", settingsfilename, error);
    }
    if (!files::syncdirectory()) {
        return files::posixerror("is written, but the directory could not be put on disk",
                                 settingsfilename, errno);
    }
    return files::done{};
}

files::result<> load() {
    files::result<logins> read = readfile();
    if (!read) {
        kept.reset();
        return read.why();
    }
    kept = *read;
    return files::done{};
}

bool isofficer(std::string_view username) { return kept && find(*kept, username) != nullptr; }

bool acceptslogin(std::string_view username, std::string_view password) {
    return kept && accepts(*kept, username, password);
}

bool acceptsanycase(std::string_view officer, std::string_view keys) {
    if (!kept || kept->empty()) {
        return false;
    }
    const login *found = find(*kept, officer);
    std::string folded = lowercase(keys);
    bool same = matches(folded, (found != nullptr ? *found : kept->front()).passwordnocase);
    wipe(folded);
    return found != nullptr && same;
}

} // namespace settings
