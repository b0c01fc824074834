// Text on its own, apart from any record, file or terminal: the UTF-8 byte rules, the cut of a
// text into a fixed-width field, the one letter-case fold of the program, how many columns a text
// takes on the screen, hexadecimal digits, and the one escaper, which writes a text so that it
// keeps its bytes in a file, stays one line in a message, or works no terminal on a screen.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// Whether the byte continues a UTF-8 character.
inline bool iscontinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the UTF-8 character that the byte begins has: 2 to 4 for a lead byte that may
// begin a well-formed character, 1 for every other byte.
std::size_t sequencelength(unsigned char lead);

// How many bytes the well-formed UTF-8 character at the text's start has (1 for ASCII), or 0
// where none begins there: a stray or missing continuation byte, an overlong form, a surrogate,
// a code point beyond U+10FFFF, or an empty text.
std::size_t characterlength(std::string_view text);

// Whether the text is well-formed UTF-8: a sequence of whole characters by `characterlength`.
bool isutf8(std::string_view text);

// Whether the whole UTF-8 character (or single byte) is a control: a C0 control or DEL, a C1
// control (U+0080 to U+009F), or a bidi control (U+202A to U+202E, U+2066 to U+2069), which
// reorders the text around it on the screen.
bool iscontrol(std::string_view character);

// The first control character of the text (by `iscontrol`) that is not one of the bytes
// `allowed`, as the bytes it takes in the text; nothing when it holds none. A byte that is not
// part of a well-formed character is no control.
std::optional<std::string_view> firstcontrol(std::string_view text, std::string_view allowed = {});

// How many bytes the text's last character has: a whole UTF-8 character, or else one byte.
std::size_t lastcharacter(std::string_view text);

// The longest start of the text of at most `most` bytes that does not end inside a UTF-8
// character; bytes that are not part of a UTF-8 character are cut as bytes.
std::string_view cutatcharacter(std::string_view text, std::size_t most);

// The one way a text becomes a fixed-width field: at most width-1 bytes of it, up to any zero
// byte in it, cut by `cutatcharacter`, then zero bytes to the field's end.
void storetext(std::span<char> field, std::string_view text);

// The one letter-case rule of the program: the ASCII letters A-Z become a-z, every other byte
// stays as it is, whatever the locale.
inline char foldcase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The columns the text takes on a terminal, by wcwidth in the program's locale (LC_CTYPE): 2
// for a wide character, 0 for a combining one. A character the locale cannot decode or show
// takes one column, as a terminal shows it one glyph.
std::size_t columns(std::string_view text);

// The small hexadecimal digits, and the value of a digit, small or capital (nothing for any
// other character).
inline constexpr std::string_view hexdigits = "0123456789abcdef";
std::optional<unsigned> hexvalue(char digit);
// The bytes as small hexadecimal digits, two a byte, into `out`, which has room for exactly
// that many.
void writehex(std::span<const unsigned char> bytes, std::span<char> out);
std::string hexof(std::span<const unsigned char> bytes);

// How `escape` writes a text.
enum class escaping {
    // To be kept and read back by `unescape`: "\\" for a backslash and \xHH for a zero byte and
    // each byte that is not part of a well-formed UTF-8 character; every other byte as it is.
    kept,
    // For a message, a report or a log: as `kept`, and every byte of each control character
    // (`iscontrol`) as \xHH too, so that the text is one line that works no terminal and
    // reorders nothing around it; `unescape` still gives the bytes back.
    quoted,
    // For the operator's terminal, readable rather than reversible: each C0 control and DEL in
    // caret notation, "^" and the byte XOR 0x40 (ESC "^[", BEL "^G", TAB "^I", DEL "^?"); each C1
    // and bidi control as <U+XXXX> (U+009B "<U+009B>", U+202E "<U+202E>"); a byte from 0x80 to
    // 0x9F that is not part of a character as <XX> ("<9B>"), as an eight-bit terminal would take
    // it for a C1 control; every other byte as it is.
    shown,
};

std::string escape(std::string_view text, escaping how);
// The bytes back from an escaped text (`kept` or `quoted`); nothing for a backslash that
// begins neither "\\" nor \xHH.
std::optional<std::string> unescape(std::string_view escaped);

} // namespace text
