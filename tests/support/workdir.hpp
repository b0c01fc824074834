// A fresh temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class workdir {
public:
    workdir();
    ~workdir();
    workdir(const workdir &) = delete;
    workdir &operator=(const workdir &) = delete;

    const std::string &path() const { return root; }
    std::string pathof(std::string_view name) const;

    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // Permission bits of the named file.
    unsigned mode(std::string_view name) const;

private:
    std::string root;
};

// Makes the directory the working directory for the guard's lifetime.
class insidedir {
public:
    explicit insidedir(const workdir &directory);
    ~insidedir();
    insidedir(const insidedir &) = delete;
    insidedir &operator=(const insidedir &) = delete;

private:
    std::string previous;
};

} // namespace testsupport
