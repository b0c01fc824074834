// What failed in the layers below the screens, and the one place it is put in words. A failure
// names what was being done and the file it was done on, and keeps the system's errno; the words
// for that errno come from `systemwords` alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace files {

struct error {
    std::string doing; // what could not be done, "cannot be read"; empty for no failure
    std::string file;  // the file it was done on; empty where `doing` names what it was about
    int errnum = 0;    // the system's reason, or 0 where no system call failed

    explicit operator bool() const { return !doing.empty(); }
};

// The failure of a system call, whose errno is given (read it at once, before another call
// changes it): leveldb's PosixError, here for the data file and the settings file alike.
error posixerror(std::string_view doing, std::string_view file, int errnum);
// A failure that no system call reported: a malformed file, a refused change.
error failure(std::string_view doing, std::string_view file = {});

// The system's words for an errno, "No space left on device".
std::string systemwords(int errnum);

// How an error is put in words; the system's words are left out where the errno is 0.
enum class wording {
    named,   // "filename cannot be read (Permission denied)": the file, then what failed
    listed,  // "filename: cannot be read (Permission denied)": a report's line about the file
    because, // "the rename failed: Permission denied": what failed, then why; no file named
};
std::string describe(const error &failed, wording form = wording::named);

// Where nothing is to be given back on success.
struct done {};

// A value, or the error that kept it from being made: the one way the layers below the screens
// give back what may fail.
template <class made = done> class result {
public:
    result(made given) : value(std::move(given)) {}
    result(error why) : failed(std::move(why)) {}

    explicit operator bool() const { return value.has_value(); }
    const made &operator*() const { return *value; }
    made &operator*() { return *value; }
    const made *operator->() const { return &*value; }
    // The value, or `other` where there is none.
    made value_or(made other) const { return value.value_or(std::move(other)); }
    // Why there is no value; an empty error where there is one.
    const error &why() const { return failed; }

private:
    std::optional<made> value;
    error failed;
};

} // namespace files
