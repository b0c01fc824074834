// The pieces of the administrator's tools that a whole run cannot reach cheaply: the table of IDs
// taken in several passes, as it is for files of more than a million records.
#include "admin/export.hpp"
#include "admin/idtable.hpp"
#include "admin/recordbits.hpp"
#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pairs (earlier, later) of equal IDs that the table reports over that many passes, and
// how many earlier items it had compared in all.
std::set<std::pair<std::uint64_t, std::uint64_t>> pairsfound(const std::vector<std::string> &ids,
                                                             std::size_t passes,
                                                             records::lettercase compared,
                                                             std::uint64_t *visits = nullptr) {
    admin::idtable table(compared);
    std::set<std::pair<std::uint64_t, std::uint64_t>> found;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        table.startpass(pass, passes);
        for (std::uint64_t index = 0; index < ids.size(); ++index) {
            table.offer(ids[index], index, [&](std::uint64_t earlier) {
                if (visits != nullptr) {
                    ++*visits;
                }
                bool same = compared == records::lettercase::exact
                                ? ids[earlier] == ids[index]
                                : records::fieldequalsfolded(ids[earlier], ids[index]);
                if (same) {
                    EXPECT_TRUE(found.emplace(earlier, index).second) << "reported twice";
                }
                return ids[earlier] == ids[index];
            });
        }
    }
    return found;
}

TEST(IdTable, FindsEveryRepeatedIdOnceHoweverManyPasses) {
    std::vector<std::string> ids;
    for (int each = 0; each < 300; ++each) {
        ids.push_back("PR" + std::to_string(each));
    }
    ids.push_back("PR7");
    ids.push_back("PR250");
    ids.push_back("PR7");
    // A later copy is reported against the first item of its ID only.
    std::set<std::pair<std::uint64_t, std::uint64_t>> expected = {{7, 300}, {250, 301}, {7, 302}};
    for (std::size_t passes : {1u, 2u, 3u, 7u}) {
        EXPECT_EQ(pairsfound(ids, passes, records::lettercase::exact), expected)
            << passes << " passes";
    }
}

TEST(IdTable, IgnoringCaseMatchesIdsThatDifferOnlyInCase) {
    std::vector<std::string> ids = {"ab1", "AB1", "Ab2", "ab1 "};
    std::set<std::pair<std::uint64_t, std::uint64_t>> expected = {{0, 1}};
    EXPECT_EQ(pairsfound(ids, 1, records::lettercase::ignored), expected);
    EXPECT_EQ(pairsfound(ids, 4, records::lettercase::ignored), expected);
    EXPECT_TRUE(pairsfound(ids, 1, records::lettercase::exact).empty());
}

// Many copies of one ID, and of its letter-case variants: each copy is compared with the first
// item of its own ID and with the variants' first items, never with the copies before it.
TEST(IdTable, ManyCopiesOfOneIdCostOneComparisonEach) {
    constexpr std::uint64_t copies = 6000;
    std::vector<std::string> ids;
    for (std::uint64_t each = 0; each < copies; ++each) {
        ids.push_back("SAME");
    }
    std::uint64_t visits = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> found =
        pairsfound(ids, 1, records::lettercase::exact, &visits);
    EXPECT_EQ(found.size(), copies - 1);
    EXPECT_EQ(found.begin()->first, 0u);
    EXPECT_EQ(found.rbegin()->first, 0u);
    EXPECT_LE(visits, copies);

    std::vector<std::string> variants;
    for (std::uint64_t each = 0; each < copies; ++each) {
        variants.push_back(each % 3 == 0 ? "same" : each % 3 == 1 ? "SAME" : "Same");
    }
    visits = 0;
    found = pairsfound(variants, 2, records::lettercase::ignored, &visits);
    EXPECT_LE(visits, 3 * copies);
    EXPECT_TRUE(found.contains({0, copies - 1}));
}

TEST(IdTable, PassesGrowWithTheCountAndNotTheTable) {
    EXPECT_EQ(admin::idtable::passesfor(0), 1u);
    EXPECT_EQ(admin::idtable::passesfor(admin::idtable::pershare), 1u);
    EXPECT_EQ(admin::idtable::passesfor(admin::idtable::pershare + 1), 2u);
    EXPECT_EQ(admin::idtable::passesfor(10 * admin::idtable::pershare), 10u);
}

} // namespace

namespace {

// The hash is keyed for each table: IDs chosen to crowd one table's slots do not crowd
// another's, so that no input can be made to fall together in every run.
TEST(IdTable, HashesTheSameIdDifferentlyInEachTable) {
    for (records::lettercase compared :
         {records::lettercase::exact, records::lettercase::ignored}) {
        admin::idtable one(compared);
        admin::idtable other(compared);
        for (const char *id : {"A1", "PR000001", "123456789"}) {
            EXPECT_EQ(one.hash(id), one.hash(id)) << id;
            EXPECT_NE(one.hash(id), other.hash(id)) << id;
        }
    }
    admin::idtable folding(records::lettercase::ignored);
    EXPECT_EQ(folding.hash("Ab1xYZ789"), folding.hash("aB1XyZ789"));
}

} // namespace

namespace {

// A record of the background byte throughout but one byte at one offset.
records::prisoner onebyte(unsigned char background, unsigned char byte, std::size_t offset) {
    records::prisoner record{};
    std::memset(&record, background, sizeof record);
    reinterpret_cast<unsigned char *>(&record)[offset] = byte;
    return record;
}

// Each width the processor has finds the bits that the bytes one by one give: for every byte
// value at the ends of each 16, 32 and 64 bytes and in the tail past the last whole 64, for the
// bytes the masks tell apart at every offset, on a background of zeros and of text, and for
// records of random bytes.
TEST(RecordBits, EachWidthFindsWhatOneByOneFinds) {
    // Mostly the bytes that the masks tell apart, so that runs of them meet every boundary.
    using namespace std::string_literals;
    const std::string telling = "\0\t\n\r,\"\x1b\x7f\xc2\xe2\x80 a"s;
    std::vector<records::prisoner> records;
    for (int background : {0x00, int{'a'}}) {
        auto put = [&](int byte, std::size_t offset) {
            records.push_back(onebyte(static_cast<unsigned char>(background),
                                      static_cast<unsigned char>(byte), offset));
        };
        for (std::size_t offset :
             std::initializer_list<std::size_t>{0, 1, 15, 16, 31, 32, 33, 63, 64, 127, 128, 255,
                                                256, 319, 320, 321, 383, 384, 385}) {
            for (int byte = 0; byte < 256; ++byte) {
                put(byte, offset);
            }
        }
        for (std::size_t offset = 0; offset < records::recordsize; ++offset) {
            for (char byte : telling) {
                put(static_cast<unsigned char>(byte), offset);
            }
        }
    }
    std::mt19937 random(20261225);
    for (int each = 0; each < 2000; ++each) {
        records::prisoner record{};
        auto *bytes = reinterpret_cast<unsigned char *>(&record);
        for (std::size_t at = 0; at < records::recordsize; ++at) {
            bytes[at] = random() % 4 == 0
                            ? static_cast<unsigned char>(random())
                            : static_cast<unsigned char>(telling[random() % telling.size()]);
        }
        records.push_back(record);
    }
    for (admin::scanwidth width : admin::scanwidths()) {
        SCOPED_TRACE(static_cast<int>(width));
        std::vector<std::size_t> differing;
        for (const records::prisoner &record : records) {
            admin::recordbits expected = admin::bitsof(record, admin::scanwidth::bytes);
            admin::recordbits quoting = admin::bitsof(record, width);
            admin::recordbits expectedzeros = admin::zerobitsof(record, admin::scanwidth::bytes);
            admin::recordbits reading = admin::zerobitsof(record, width);
            bool same = quoting.zero == expected.zero && quoting.quoted == expected.quoted &&
                        reading.zero == expectedzeros.zero &&
                        reading.control == expectedzeros.control;
            if (!same) {
                differing.push_back(static_cast<std::size_t>(&record - records.data()));
            }
        }
        EXPECT_TRUE(differing.empty())
            << differing.size() << " records differ, the first record " << differing.front();
    }
}

} // namespace
