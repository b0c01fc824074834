// The login settings: the officers, each with the user name the gate accepts and the password of
// the gate and of the delete screen, kept in "prisonrec.conf" in the working directory as lines of
// key=value, three a login, one login after another:
//
//   username=warden
//   password=$y$...          yescrypt hash of the password
//   password_nocase=$y$...   yescrypt hash of the password with A-Z folded to a-z
//   username=keeper
//   ...
//
// Each three lines make one login (written in this order; the three keys may come in any order
// within their three lines, as a file of one login always could), and a user name is given once.
// The password itself is never stored: only its hashes, each with a fresh salt, made and checked
// by libxcrypt; a check compares the two hash strings in constant time. There is no built-in
// login: without a valid settings file the program does not start, and prisonrec-setup writes
// one.
#pragma once

#include "files/changelock.hpp"
#include "files/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

inline constexpr const char *settingsfilename = "prisonrec.conf";
// Where a new settings file is written before it is renamed into place.
inline constexpr const char *newsettingsname = "prisonrec.conf.new";
// The password is four characters: the delete screen reads exactly four keys.
inline constexpr std::size_t passwordlength = 4;
// The longest user name, in bytes: a settings file holding it stays far below the size that no
// settings file may reach.
inline constexpr std::size_t longestusername = 256;

struct login {
    std::string username;
    std::string password;       // hash of the password
    std::string passwordnocase; // hash of the password with A-Z folded to a-z
    bool operator==(const login &) const = default;
};

// Every officer's login, in the order of the file; never empty once read.
using logins = std::vector<login>;

// The officer's login among them, or nothing.
const login *find(const logins &officers, std::string_view username);
// Whether the user name is one of the officers' and the password is theirs, compared exactly. A
// hash is checked even for a user name that is none of theirs, so that the time taken does not
// tell whether the user name exists.
bool accepts(const logins &officers, std::string_view username, std::string_view password);

// What is wrong with a user name, or nothing: one word of printable characters.
std::optional<std::string_view> usernameproblem(std::string_view username);
// What is wrong with a password, or nothing: exactly four characters of printable ASCII, one key
// each, so that it can be typed at every gate.
std::optional<std::string_view> passwordproblem(std::string_view password);

// A hash of the secret with a fresh salt; nothing when libxcrypt cannot make one.
std::optional<std::string> hash(std::string_view secret);
// Whether the secret has the hash; a secret holding a zero byte never matches, since the hash
// would see only the part before it.
bool matches(std::string_view secret, std::string_view hashed);
// The text folded as `text::foldcase` folds each byte.
std::string lowercase(std::string_view text);

// The settings for a user name and a password, both hashes made; nothing when hashing failed.
std::optional<login> makelogin(std::string_view username, std::string_view password);

// The three lines of one login, and the text of a settings file holding the logins.
std::string format(const login &settings);
std::string format(const logins &officers);
// The logins in the text of a settings file, or, when it is malformed, why in a few words.
// Each hash must be one the login can check at a bounded cost: a well-formed
// yescrypt hash whose cost is no higher than that of the hashes made here.
files::result<logins> parse(std::string_view text);
// Reads the settings file of the working directory, never through a symbolic link; the error
// says, in a few words, when it is missing, unreadable or malformed, or not to be trusted: not a
// regular file, writable by group or others, or owned by neither this user nor root (nor, in a
// directory its group shares, a member of that group where the file is of it and this user is
// one too), whoever could change it being able to set the password.
files::result<logins> readfile();
// Replaces the settings file of the working directory by one holding the logins, with the old
// file's owner (where it can be given, or where the others still trust the file without it),
// group and mode, or, for a first file, mode 0600 (0640 and the directory's group where its group
// shares it): the new file is written in full and put on disk before it is renamed over the old
// one, so the directory holds either the old file or the new one, whole. `replacing` is what the
// file held when the change was allowed, or nothing where there was no settings file; the file is
// written only while it still holds that. The caller holds the data file's `changelock` (`held`)
// for the whole replacement, so that two runs never share the new file. The error says why it was
// not done.
files::result<> writefile(const logins &officers, const std::optional<logins> &replacing,
                          const files::changelock &held);

// Reads the settings file and keeps the logins for the gate and the delete screen; the error as
// `readfile`'s.
files::result<> load();
// Whether the user name is one of the kept logins' own.
bool isofficer(std::string_view username);
// Whether the user name and password are one of the kept logins, as `accepts` tells.
bool acceptslogin(std::string_view username, std::string_view password);
// Whether the keys are the kept password of the officer, without regard to ASCII letter case; a
// hash is checked even where the officer has no kept login.
bool acceptsanycase(std::string_view officer, std::string_view keys);

} // namespace settings
