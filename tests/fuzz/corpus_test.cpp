// Replays every input of the fuzzers' corpora, through the dialogue and through the settings
// parser; a broken rule aborts.
#include "fuzz/dialogue.hpp"
#include "fuzz/settingsinput.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Feeds every input of the corpus to the target; how many there were.
template <class target> std::size_t replay(const char *corpus, target run) {
    std::size_t replayed = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        run(input);
        ++replayed;
    }
    return replayed;
}

TEST(FuzzCorpus, EveryInputKeepsRecords) {
    EXPECT_GT(replay(PRISONREC_FUZZ_CORPUS, fuzzing::rundialogue), 0U) << "the corpus is empty";
}

TEST(FuzzCorpus, EverySettingsInputIsReadOrRefusedWithAReason) {
    EXPECT_GT(replay(PRISONREC_SETTINGS_CORPUS, fuzzing::readsettings), 0U)
        << "the corpus is empty";
}

} // namespace
