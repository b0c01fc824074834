// The pieces of the administrator's tools that a whole run cannot reach cheaply: the table of IDs
// taken in several passes, as it is for files of more than a million records, and the test for
// well-formed UTF-8 that decides which fields the JSON export changes.
#include "admin/export.hpp"
#include "admin/idtable.hpp"
#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pairs (earlier, later) of equal IDs that the table reports over that many passes.
std::set<std::pair<std::uint64_t, std::uint64_t>>
pairsfound(const std::vector<std::string> &ids, std::size_t passes, records::lettercase compared) {
    admin::idtable table(compared);
    std::set<std::pair<std::uint64_t, std::uint64_t>> found;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        table.startpass(pass, passes);
        for (std::uint64_t index = 0; index < ids.size(); ++index) {
            table.offer(ids[index], index, [&](std::uint64_t earlier) {
                bool same = compared == records::lettercase::exact
                                ? ids[earlier] == ids[index]
                                : records::fieldequalsignoringcase(ids[earlier], ids[index]);
                if (same) {
                    EXPECT_TRUE(found.emplace(earlier, index).second) << "reported twice";
                }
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
    std::set<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {7, 300}, {250, 301}, {7, 302}, {300, 302}};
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

TEST(IdTable, PassesGrowWithTheCountAndNotTheTable) {
    EXPECT_EQ(admin::idtable::passesfor(0), 1u);
    EXPECT_EQ(admin::idtable::passesfor(admin::idtable::pershare), 1u);
    EXPECT_EQ(admin::idtable::passesfor(admin::idtable::pershare + 1), 2u);
    EXPECT_EQ(admin::idtable::passesfor(10 * admin::idtable::pershare), 10u);
}

struct utf8row {
    const char *name;
    std::string text;
    bool wellformed;
    friend void PrintTo(const utf8row &row, std::ostream *out) { *out << row.name; }
};

class Utf8 : public testing::TestWithParam<utf8row> {};

TEST_P(Utf8, IsTold) { EXPECT_EQ(admin::isutf8(GetParam().text), GetParam().wellformed); }

INSTANTIATE_TEST_SUITE_P(Export, Utf8,
                         testing::Values(utf8row{"ascii", "Smith, J", true},
                                         utf8row{"empty", "", true},
                                         utf8row{"twoBytes", "caf\xc3\xa9", true},
                                         utf8row{"threeBytes", "\xe2\x82\xac", true},
                                         utf8row{"fourBytes", "\xf0\x9f\x98\x80", true},
                                         utf8row{"latin1Byte", "caf\xe9", false},
                                         utf8row{"loneContinuation", "\x80", false},
                                         utf8row{"cutShort", "\xe2\x82", false},
                                         utf8row{"overlongSlash", "\xc0\xaf", false},
                                         utf8row{"overlongThree", "\xe0\x80\xaf", false},
                                         utf8row{"surrogate", "\xed\xa0\x80", false},
                                         utf8row{"beyondUnicode", "\xf4\x90\x80\x80", false},
                                         utf8row{"byteFF", "\xff", false}),
                         testsupport::casename());

} // namespace
