// Text on its own: where a field's text is cut, the case fold, the last character of a text, the
// columns a text takes on a terminal, well-formed UTF-8, the control characters, hexadecimal
// digits and the escaper.
#include "text/text.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <optional>
#include <string>
#include <string_view>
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

// Well-formed UTF-8, which decides which fields the JSON export and the trail keep as text.
struct utf8row {
    const char *name;
    std::string text;
    bool wellformed;
    friend void PrintTo(const utf8row &row, std::ostream *out) { *out << row.name; }
};

class Utf8 : public testing::TestWithParam<utf8row> {};

TEST_P(Utf8, IsTold) { EXPECT_EQ(text::isutf8(GetParam().text), GetParam().wellformed); }

INSTANTIATE_TEST_SUITE_P(Text, Utf8,
                         testing::Values(utf8row{"Ascii", "Smith, J", true},
                                         utf8row{"Empty", "", true},
                                         utf8row{"TwoBytes", "caf\xc3\xa9", true},
                                         utf8row{"ThreeBytes", "\xe2\x82\xac", true},
                                         utf8row{"FourBytes", "\xf0\x9f\x98\x80", true},
                                         utf8row{"Latin1Byte", "caf\xe9", false},
                                         utf8row{"LoneContinuation", "\x80", false},
                                         utf8row{"CutShort", "\xe2\x82", false},
                                         utf8row{"OverlongSlash", "\xc0\xaf", false},
                                         utf8row{"OverlongThree", "\xe0\x80\xaf", false},
                                         utf8row{"Surrogate", "\xed\xa0\x80", false},
                                         utf8row{"BeyondUnicode", "\xf4\x90\x80\x80", false},
                                         utf8row{"ByteFF", "\xff", false}),
                         testsupport::casename());

// The one escaper, in each of its forms; every form but the terminal's gives the bytes back.
struct escapecase {
    const char *name;
    std::string text;
    text::escaping how;
    std::string escaped;
    friend void PrintTo(const escapecase &row, std::ostream *out) { *out << row.name; }
};

class Escape : public testing::TestWithParam<escapecase> {};

TEST_P(Escape, WritesEachControlAndNothingElse) {
    const escapecase &row = GetParam();
    EXPECT_EQ(text::escape(row.text, row.how), row.escaped);
    if (row.how != text::escaping::shown) {
        EXPECT_EQ(text::unescape(row.escaped), row.text);
    }
}

using enum text::escaping;

INSTANTIATE_TEST_SUITE_P(
    Text, Escape,
    testing::Values(
        escapecase{.name = "ShownTitleAndColour",
                   .text = "\x1b]0;PWNED\x07\x1b[31mRED",
                   .how = shown,
                   .escaped = "^[]0;PWNED^G^[[31mRED"},
        escapecase{.name = "ShownEveryC0AndDel",
                   .text = std::string("\x01\t\n\r\x1f\x7f", 6),
                   .how = shown,
                   .escaped = "^A^I^J^M^_^?"},
        // Printable ASCII, a backslash and UTF-8, whose bytes lie above DEL, stay whole; so do
        // the neighbours of the controls: U+00A0, U+2029, U+202F, U+2065, U+206A.
        escapecase{.name = "ShownPrintableKept",
                   .text = " ~\\Jos\xc3\xa9 \xe7\x8e\x8b \xc2\xa0\xe2\x80\xa9\xe2\x80\xaf"
                           "\xe2\x81\xa5\xe2\x81\xaa",
                   .how = shown,
                   .escaped = " ~\\Jos\xc3\xa9 \xe7\x8e\x8b \xc2\xa0\xe2\x80\xa9\xe2\x80\xaf"
                              "\xe2\x81\xa5\xe2\x81\xaa"},
        escapecase{.name = "ShownC1",
                   .text = "a\xc2\x80\xc2\x9b"
                           "2J\xc2\x9f",
                   .how = shown,
                   .escaped = "a<U+0080><U+009B>2J<U+009F>"},
        escapecase{.name = "ShownBidi",
                   .text = "\xe2\x80\xaa\xe2\x80\xae"
                           "cba\xe2\x81\xa6\xe2\x81\xa9",
                   .how = shown,
                   .escaped = "<U+202A><U+202E>cba<U+2066><U+2069>"},
        // A lone byte that an eight-bit terminal takes for C1 is shown; others stay as bytes.
        escapecase{.name = "ShownStrayBytes",
                   .text = "\x9b\x31m\x80\xa0\xff\xc2",
                   .how = shown,
                   .escaped = "<9B>1m<80>\xa0\xff\xc2"},
        escapecase{.name = "KeptBytesOutsideUtf8",
                   .text = std::string("Jos\xe9 \\ \0\xc3", 9),
                   .how = kept,
                   .escaped = "Jos\\xe9 \\\\ \\x00\\xc3"},
        // Kept text stays as it was written: its controls are for the reader to escape.
        escapecase{.name = "KeptControlsAsTheyAre",
                   .text = "\x1b[2J\xc2\x9b\xe2\x80\xae",
                   .how = kept,
                   .escaped = "\x1b[2J\xc2\x9b\xe2\x80\xae"},
        escapecase{.name = "QuotedEveryControlByte",
                   .text = "\x1b[2J\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa9",
                   .how = quoted,
                   .escaped = "\\x1b[2J\\x7f\\xc2\\x9b\\xe2\\x80\\xae\\xe2\\x81\\xa9"},
        escapecase{.name = "QuotedTextKept",
                   .text = "Jos\xc3\xa9 \\ \xe2\x82\xac\xff",
                   .how = quoted,
                   .escaped = "Jos\xc3\xa9 \\\\ \xe2\x82\xac\\xff"}),
    testsupport::casename());

TEST(Unescape, RefusesAMalformedEscape) {
    for (std::string_view wrong : {"\\", "a\\", "\\x", "\\x4", "\\xg0", "\\X41", "\\n"}) {
        EXPECT_EQ(text::unescape(wrong), std::nullopt) << wrong;
    }
    EXPECT_EQ(text::unescape("\\xAb\\x0F"), "\xab\x0f");
}

// The first control character a field may not hold, with the bytes it is allowed.
struct controlcase {
    const char *name;
    std::string text;
    std::string_view allowed = {};
    std::optional<std::string> control;
    friend void PrintTo(const controlcase &row, std::ostream *out) { *out << row.name; }
};

class FirstControl : public testing::TestWithParam<controlcase> {};

TEST_P(FirstControl, IsWholeCharacter) {
    const controlcase &row = GetParam();
    std::optional<std::string_view> got = text::firstcontrol(row.text, row.allowed);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, row.control);
}

INSTANTIATE_TEST_SUITE_P(
    Text, FirstControl,
    testing::Values(
        controlcase{.name = "None", .text = "Jos\xc3\xa9 \xe2\x82\xac", .control = std::nullopt},
        controlcase{.name = "AllowedSkipped",
                    .text = "a\tb\nc\x1b",
                    .allowed = "\t\n\r",
                    .control = "\x1b"},
        controlcase{.name = "TabUnlessAllowed", .text = "a\tb", .control = "\t"},
        controlcase{.name = "Del", .text = "a\x7f", .control = "\x7f"},
        controlcase{.name = "C1", .text = "\xc3\xa9\xc2\x85", .control = "\xc2\x85"},
        controlcase{.name = "Bidi", .text = "ab\xe2\x81\xa7", .control = "\xe2\x81\xa7"},
        // Bytes outside UTF-8 are no character, so no control, though they look like C1.
        controlcase{.name = "StrayBytes", .text = "\x9b\xc2\xe2\x80", .control = std::nullopt},
        controlcase{
            .name = "FirstOfSeveral", .text = "\xe2\x80\xab\x1b", .control = "\xe2\x80\xab"}),
    testsupport::casename());

// Hexadecimal digits both ways, at the edges of each run of digits.
TEST(Hex, DigitsBothWays) {
    const std::array<unsigned char, 4> bytes = {0x00, 0x09, 0xab, 0xff};
    EXPECT_EQ(text::hexof(bytes), "0009abff");
    for (char digit : text::hexdigits) {
        EXPECT_EQ(text::hexvalue(digit), text::hexdigits.find(digit)) << digit;
    }
    EXPECT_EQ(text::hexvalue('F'), 15u);
    EXPECT_EQ(text::hexvalue('A'), 10u);
    for (char wrong : {'/', ':', '@', 'G', '`', 'g', ' ', '\0'}) {
        EXPECT_EQ(text::hexvalue(wrong), std::nullopt) << wrong;
    }
}

} // namespace
