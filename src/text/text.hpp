// Text on its own, apart from any record, file or terminal: the UTF-8 byte rules, the cut of a
// text into a fixed-width field, the one letter-case fold of the program, how many columns a text
// takes on the screen, and how a terminal is shown its control characters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text {

// Whether the byte continues a UTF-8 character.
inline bool iscontinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the UTF-8 character that the byte begins has: 2 to 4 for a lead byte that may
// begin a well-formed character, 1 for every other byte.
std::size_t sequencelength(unsigned char lead);

// Whether the text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// form, no surrogate, nothing beyond U+10FFFF.
bool isutf8(std::string_view text);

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

// The text with each C0 control character and DEL in caret notation, "^" and the byte XOR 0x40
// (ESC "^[", BEL "^G", TAB "^I", DEL "^?"), every other byte as it is: what a terminal can show
// of any text without taking a byte of it as a command.
std::string caretnotation(std::string_view text);

} // namespace text
