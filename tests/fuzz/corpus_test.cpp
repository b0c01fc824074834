// Replays every input of the fuzzer's corpus through the dialogue; a broken rule aborts.
#include "fuzz/dialogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(fuzzcorpus, everyinputkeepstherecords) {
    std::size_t replayed = 0;
    for (const auto &entry : std::filesystem::directory_iterator(PRISONREC_FUZZ_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        fuzzing::rundialogue(input);
        ++replayed;
    }
    EXPECT_GT(replayed, 0U) << "the corpus is empty";
}

} // namespace
