// Replays every input of each fuzz target's corpus, and the inputs that once broke one of its
// rules, through the target; a broken rule aborts.
#include "fuzz/checkinput.hpp"
#include "fuzz/dialogue.hpp"
#include "fuzz/importinput.hpp"
#include "fuzz/settingsinput.hpp"
#include "fuzz/trailinput.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Feeds every input of the target's corpus and of its found inputs (where it has any) to it;
// how many there were.
template <class target> std::size_t replay(const std::string &name, target run) {
    std::size_t replayed = 0;
    std::filesystem::path root = PRISONREC_FUZZ_DIR;
    for (const std::filesystem::path &kept : {root / "corpus" / name, root / "found" / name}) {
        if (!std::filesystem::exists(kept)) {
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(kept)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string input{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
            SCOPED_TRACE(entry.path().string());
            run(input);
            ++replayed;
        }
    }
    return replayed;
}

TEST(FuzzCorpus, EveryInputKeepsRecords) {
    EXPECT_GT(replay("dialogue", fuzzing::rundialogue), 0U) << "the corpus is empty";
}

TEST(FuzzCorpus, EverySettingsInputIsReadOrRefusedWithAReason) {
    EXPECT_GT(replay("settings", fuzzing::readsettings), 0U) << "the corpus is empty";
}

TEST(FuzzCorpus, EveryImportAddsItsRowsOrNothing) {
    EXPECT_GT(replay("import", fuzzing::importcsv), 0U) << "the corpus is empty";
}

TEST(FuzzCorpus, EveryRepairKeepsEachRecordsText) {
    EXPECT_GT(replay("check", fuzzing::checkandrepair), 0U) << "the corpus is empty";
}

TEST(FuzzCorpus, EveryTrailIsReadAndEveryChangedByteFound) {
    EXPECT_GT(replay("trail", fuzzing::readtrail), 0U) << "the corpus is empty";
}

} // namespace
