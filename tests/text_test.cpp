// Text on its own: where a field's text is cut, the case fold, the last character of a text and
// the columns a text takes on a terminal.
#include "text/text.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Where a text longer than its room is cut: never inside a UTF-8 character, and bytes that are
// not UTF-8 as bytes.
struct cutcase {
    const char *name;
    std::string text;
    std::size_t most;
    std::string kept;
    friend void PrintTo(const cutcase &row, std::ostream *out) { *out << row.name; }
};

class CutAtCharacter : public testing::TestWithParam<cutcase> {};

TEST_P(CutAtCharacter, KeepsWholeCharacters) {
    const cutcase &row = GetParam();
    EXPECT_EQ(text::cutatcharacter(row.text, row.most), row.kept);
    // A field of that room keeps the same start, then zero bytes to its end.
    std::vector<char> field(row.most + 1, '#');
    text::storetext(field, row.text);
    std::string expected = row.kept + std::string(field.size() - row.kept.size(), '\0');
    EXPECT_EQ(std::string(field.begin(), field.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, CutAtCharacter,
    testing::Values(cutcase{"ShortTextWhole", "Zo\xc3\xab", 5, "Zo\xc3\xab"},
                    cutcase{"AsciiAtTheLimit", "abcdef", 3, "abc"},
                    cutcase{"TwoByteCharacterAcrossTheLimit", "Zo\xc3\xab", 3, "Zo"},
                    cutcase{"ThreeByteCharacterAcrossTheLimit", "a\xe2\x82\xac", 3, "a"},
                    cutcase{"FourByteCharacterAcrossTheLimit", "ab\xf0\x9f\x98\x80", 5, "ab"},
                    cutcase{"CharacterEndingAtTheLimit", "Zo\xc3\xab!", 4, "Zo\xc3\xab"},
                    cutcase{"LoneLeadByteCutAsAByte", "ab\xc3x", 3, "ab\xc3"},
                    cutcase{"StrayContinuationBytesCutAsBytes", "a\x80\x80\x80", 2, "a\x80"},
                    cutcase{"WholeCharacterBeforeAStrayContinuation", "ab\xc3\xa9\xa9xyz", 4,
                            "ab\xc3\xa9"},
                    cutcase{"WholeCharacterBeforeStrayContinuations", "a\xe2\x82\xac\x80\x80", 5,
                            "a\xe2\x82\xac\x80"}),
    testsupport::casename());

TEST(StoreText, ZeroByteEndsTheText) {
    std::vector<char> field(6, '#');
    text::storetext(field, std::string_view("ab\0cd", 5));
    EXPECT_EQ(std::string(field.begin(), field.end()), std::string("ab\0\0\0\0", 6));
}

TEST(FoldCase, OnlyAsciiCapitalsChange) {
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        char expected = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : c;
        EXPECT_EQ(text::foldcase(c), expected) << byte;
    }
}

struct lastcase {
    const char *name;
    std::string text;
    std::size_t length;
    friend void PrintTo(const lastcase &row, std::ostream *out) { *out << row.name; }
};

class LastCharacter : public testing::TestWithParam<lastcase> {};

TEST_P(LastCharacter, IsWholeOrOneByte) {
    EXPECT_EQ(text::lastcharacter(GetParam().text), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Text, LastCharacter,
                         testing::Values(lastcase{"Empty", "", 0}, lastcase{"Ascii", "ab", 1},
                                         lastcase{"TwoBytes", "Zo\xc3\xab", 2},
                                         lastcase{"FourBytes", "a\xf0\x9f\x98\x80", 4},
                                         lastcase{"StrayContinuation", "a\x80", 1},
                                         lastcase{"CutShort", "a\xe2\x82", 1},
                                         lastcase{"TooManyContinuations", "\xc3\xab\xab", 1}),
                         testsupport::casename());

// The columns on a terminal, in the locale the test sets; every other test sees the C locale.
struct widthcase {
    const char *name;
    const char *locale;
    std::string text;
    std::size_t columns;
    friend void PrintTo(const widthcase &row, std::ostream *out) { *out << row.name; }
};

class Columns : public testing::TestWithParam<widthcase> {};

TEST_P(Columns, AsTheLocaleShowsThem) {
    const widthcase &row = GetParam();
    ASSERT_NE(std::setlocale(LC_CTYPE, row.locale), nullptr) << row.locale;
    std::size_t got = text::columns(row.text);
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(got, row.columns);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Columns,
    testing::Values(
        widthcase{"WideCharactersTwoEach", "C.UTF-8", "\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e", 6},
        widthcase{"CombiningMarkNone", "C.UTF-8", "Jose\xcc\x81", 4},
        widthcase{"StrayByteOne", "C.UTF-8", "a\xff", 2},
        widthcase{"CutShortCharacterOne", "C.UTF-8", "a\xe2\x82", 3},
        // Undecodable in the C locale: one glyph per UTF-8 character, as the terminal shows.
        widthcase{"CLocaleOneACharacter", "C",
                  "\xe7\x8e\x8b"
                  "a\xcc\x81",
                  3}),
    testsupport::casename());

// What a terminal is shown of a stored text.
struct caretcase {
    const char *name;
    std::string text;
    std::string shown;
    friend void PrintTo(const caretcase &row, std::ostream *out) { *out << row.name; }
};

class CaretNotation : public testing::TestWithParam<caretcase> {};

TEST_P(CaretNotation, ShowsEveryControlCharacterAndNothingElse) {
    EXPECT_EQ(text::caretnotation(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Text, CaretNotation,
    testing::Values(caretcase{.name = "TitleAndColour",
                              .text = "\x1b]0;PWNED\x07\x1b[31mRED",
                              .shown = "^[]0;PWNED^G^[[31mRED"},
                    caretcase{.name = "EveryC0AndDel",
                              .text = std::string("\x01\t\n\r\x1f\x7f", 6),
                              .shown = "^A^I^J^M^_^?"},
                    // Printable ASCII and UTF-8, whose bytes lie above DEL, stay whole.
                    caretcase{.name = "PrintableAndUtf8Kept",
                              .text = " ~Jos\xc3\xa9 \xe7\x8e\x8b\xc2\x9b",
                              .shown = " ~Jos\xc3\xa9 \xe7\x8e\x8b\xc2\x9b"}),
    testsupport::casename());

} // namespace
