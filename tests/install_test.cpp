// Installing: `cmake --install` of the build tree into a fresh prefix, and the Debian package
// that CPack makes from the same rules; in both, the programs and their manual pages, and the
// installed program working on its own.
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace testsupport;

// What an installation holds, relative to its prefix, sorted.
std::vector<std::string> installedfiles() {
    std::vector<std::string> files = {
        "bin/prisonrec", "bin/prisonrec-setup", "share/man/man1/prisonrec.1",
        "share/man/man1/prisonrec-setup.1", "share/man/man5/prisonrec.5"};
    for (const char *tool : {"check", "export", "import", "audit"}) {
        files.push_back(std::string("bin/prisonrec-") + tool);
        files.push_back(std::string("share/man/man1/prisonrec-") + tool + ".1");
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> programs() {
    return {"prisonrec",        "prisonrec-setup",  "prisonrec-check",
            "prisonrec-export", "prisonrec-import", "prisonrec-audit"};
}

// Every file below the directory that is not a directory, relative to it, sorted.
std::vector<std::string> filesbelow(const std::string &root) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs a tool to its end with nothing on its standard input; a tool that fails fails the test.
std::string runtool(const std::vector<std::string> &command) {
    workdir scratch;
    outcome ran = runasis(scratch, "", command);
    std::string shown;
    for (const std::string &word : command) {
        shown += word + " ";
    }
    EXPECT_FALSE(ran.timedout) << shown;
    EXPECT_EQ(ran.status, 0) << shown << "\n" << ran.output << ran.errors;
    return ran.output;
}

// The session that every installed program must get through: straight to the farewell.
void expectsfarewell(const std::string &program) {
    workdir directory;
    outcome ran = runwithlogin(directory, startscript() + endsession(), {program});
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + farewelltext());
    EXPECT_EQ(ran.errors, "");
    EXPECT_EQ(ran.status, 0);
}

class Installation : public testing::Test {
protected:
    void SetUp() override {
        runtool({CMAKE_COMMAND, "--install", PRISONREC_BUILD_DIR, "--prefix", prefix.path()});
    }
    workdir prefix;
};

TEST_F(Installation, PutsProgramsInBinPagesInMan) {
    std::vector<std::string> files = filesbelow(prefix.path());
    EXPECT_EQ(files, installedfiles());
    for (const std::string &name : files) {
        EXPECT_EQ(prefix.mode(name), name.starts_with("bin/") ? 0755u : 0644u) << name;
    }
}

TEST_F(Installation, InstalledProgramRunsToFarewell) {
    expectsfarewell(prefix.pathof("bin/prisonrec"));
}

// A package file list line: "-rwxr-xr-x root/root 31272 2026-12-22 02:53 ./usr/bin/prisonrec".
struct packagedfile {
    std::string permissions;
    std::string owner;
    std::string path; // below /usr
};

class DebianPackage : public testing::Test {
protected:
    void SetUp() override {
        runtool({CPACK_COMMAND, "--config", std::string(PRISONREC_BUILD_DIR) + "/CPackConfig.cmake",
                 "-G", "DEB", "-B", output.path()});
        for (const auto &entry : std::filesystem::directory_iterator(output.path())) {
            if (entry.path().extension() == ".deb") {
                package = entry.path().string();
            }
        }
        ASSERT_FALSE(package.empty()) << "cpack made no .deb";
    }

    std::vector<packagedfile> contents() const {
        std::vector<packagedfile> files;
        std::istringstream listing(runtool({DPKG_DEB_COMMAND, "--contents", package}));
        std::string line;
        while (std::getline(listing, line)) {
            std::istringstream words(line);
            packagedfile file;
            std::string size;
            std::string date;
            std::string time;
            words >> file.permissions >> file.owner >> size >> date >> time >> file.path;
            if (file.path.starts_with("./usr/")) {
                file.path.erase(0, std::string_view("./usr/").size());
            }
            if (!line.empty() && !file.permissions.starts_with("d")) {
                files.push_back(file);
            }
        }
        return files;
    }

    std::string field(const std::string &name) const {
        std::string value = runtool({DPKG_DEB_COMMAND, "--field", package, name});
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    }

    workdir output;
    std::string package;
};

TEST_F(DebianPackage, HoldsSameFilesAsInstallation) {
    std::vector<std::string> paths;
    for (const packagedfile &file : contents()) {
        paths.push_back(file.path);
        EXPECT_EQ(file.owner, "root/root") << file.path;
        EXPECT_EQ(file.permissions, file.path.starts_with("bin/") ? "-rwxr-xr-x" : "-rw-r--r--")
            << file.path;
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, installedfiles());
}

TEST_F(DebianPackage, DescribesItselfAndItsLibraries) {
    EXPECT_EQ(field("Package"), "prisonrec");
    EXPECT_EQ(field("Version"), PRISONREC_VERSION);
    EXPECT_EQ(field("Section"), "misc");
    EXPECT_NE(field("Maintainer"), "");
    EXPECT_NE(field("Description"), "");
    std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    // The libraries the programs may be linked against beyond the C and C++ runtimes, and the
    // package of each: libxcrypt's, wherever a program hashes or checks the password, and
    // libcsv's, wherever a tool reads or writes CSV; OpenSSL's libcrypto, wherever the trail is
    // hashed; libacl's, wherever the data file is written anew; libunistring's, wherever records
    // are chosen by their texts.
    struct library {
        std::string soname;
        std::string package;
        std::vector<std::string> users; // the programs linked against it
    };
    std::vector<library> libraries = {{"[libcrypt.so.1]", "libcrypt1", {}},
                                      {"[libcsv.so.3]", "libcsv3", {}},
                                      {"[libcrypto.so.3]", "libssl3", {}},
                                      {"[libacl.so.1]", "libacl1", {}},
                                      {"[libunistring.so.2]", "libunistring2", {}}};
    for (const std::string &name : programs()) {
        std::string needed = runtool({READELF_COMMAND, "--dynamic", programpath(name)});
        for (library &each : libraries) {
            if (needed.find(each.soname) != std::string::npos) {
                each.users.push_back(name);
                EXPECT_NE(depends.find(each.package), std::string::npos)
                    << name << " needs " << each.soname << ": " << depends;
            }
        }
    }
    // The program itself checks the password, and the import and the export read and write CSV.
    std::vector<std::string> crypt = libraries[0].users;
    EXPECT_NE(std::find(crypt.begin(), crypt.end(), "prisonrec"), crypt.end());
    std::vector<std::string> csv = libraries[1].users;
    EXPECT_NE(std::find(csv.begin(), csv.end(), "prisonrec-import"), csv.end());
    EXPECT_NE(std::find(csv.begin(), csv.end(), "prisonrec-export"), csv.end());
    // The trail's reader hashes its chain with OpenSSL's libcrypto.
    std::vector<std::string> crypto = libraries[2].users;
    EXPECT_NE(std::find(crypto.begin(), crypto.end(), "prisonrec-audit"), crypto.end());
    // The export chooses records by their texts, in any letter case.
    std::vector<std::string> unistring = libraries[4].users;
    EXPECT_NE(std::find(unistring.begin(), unistring.end(), "prisonrec-export"), unistring.end());
    // The delete, the repair and the import keep the data file's ACL.
    std::vector<std::string> acl = libraries[3].users;
    for (const char *rewriter : {"prisonrec", "prisonrec-check", "prisonrec-import"}) {
        EXPECT_NE(std::find(acl.begin(), acl.end(), rewriter), acl.end()) << rewriter;
    }
}

// The maintainer scripts that make the guard and give it the programs: both in the package,
// runnable, and read by the shell without a fault; the package needs the adduser they call.
TEST_F(DebianPackage, MaintainerScriptsGuardPrograms) {
    workdir control;
    runtool({DPKG_DEB_COMMAND, "--control", package, control.path()});
    for (const char *script : {"postinst", "postrm"}) {
        ASSERT_TRUE(control.exists(script)) << script;
        EXPECT_EQ(control.mode(script), 0755u) << script;
        runtool({"/bin/sh", "-n", control.pathof(script)});
    }
    std::string postinst = control.read("postinst");
    for (const std::string &name : programs()) {
        EXPECT_NE(postinst.find(" " + name), std::string::npos) << name;
    }
    EXPECT_NE(postinst.find("dpkg-statoverride --update --add"), std::string::npos);
    EXPECT_NE(field("Depends").find("adduser"), std::string::npos);
}

TEST_F(DebianPackage, UnpackedProgramRunsToFarewell) {
    workdir root;
    runtool({DPKG_DEB_COMMAND, "--extract", package, root.path()});
    expectsfarewell(root.pathof("usr/bin/prisonrec"));
}

} // namespace
