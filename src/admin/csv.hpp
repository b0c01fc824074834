// CSV as RFC 4180 gives it, read and written through libcsv: fields separated by commas (or by
// semicolons or tabs, as spreadsheets write it where the decimal sign is a comma), rows
// by line breaks (LF, CR LF, or a bare CR as older spreadsheets write), a field in double quotes
// where it holds a comma, a quote, CR or LF, and a quote inside it doubled. Every byte of a field
// is kept: blanks around it are part of it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct csv_parser;

namespace admin {

// Reads CSV fed to it in pieces of any size. Each field is handed over as soon as it is whole,
// with its column (from 0) and the line of the input its row begins on (from 1); then the end of
// the row, with its number of fields. Empty lines are no rows. A row whose fields and commas
// come to more than `rowlimit` bytes is no CSV this reader takes: it stops at it, having held no
// more than a piece of it, so that its memory stays small whatever the input.
class csvreader {
public:
    // More than any record can be as CSV (18 fields, each quoted with every byte a doubled
    // quote, and the header line), and few enough that any row is held whole cheaply.
    static constexpr std::size_t rowlimit = 4096;

    // The field's bytes are valid only during the call.
    using fieldhandler =
        std::function<void(std::string_view field, std::size_t column, std::uint64_t line)>;
    using rowhandler = std::function<void(std::size_t fields, std::uint64_t line)>;

    // `firstline`: the line of the whole input that the bytes fed begin on; `delimiter`: what
    // separates its fields, a comma, a semicolon or a tab.
    csvreader(fieldhandler fieldtaker, rowhandler rowtaker, std::uint64_t firstline = 1,
              char delimiter = ',');
    ~csvreader();
    csvreader(const csvreader &) = delete;
    csvreader &operator=(const csvreader &) = delete;

    // Takes the next bytes of the input; false when they are no CSV, and `problem` says why.
    bool feed(std::string_view bytes);
    // Ends the input, handing over a last row that has no line break after it.
    bool finish();
    const std::string &problem() const { return why; }

private:
    static void fieldread(void *bytes, std::size_t length, void *self);
    static void rowended(int terminator, void *self);
    bool failedat(std::string_view doing);
    // Whether the row so far has passed the limit, then saying so; throws again what a handler
    // threw.
    bool passed();

    std::unique_ptr<csv_parser> parser;
    fieldhandler onfield;
    rowhandler onrow;
    std::size_t used = 0;      // fields of the row so far
    std::uint64_t line = 1;    // the line the parser has reached
    std::uint64_t rowline = 1; // the line the row so far began on
    std::size_t rowbytes = 0;  // the bytes of the row's whole fields, a comma after each
    bool aftercr = false;      // the last thing parsed was a CR that ended a line
    bool toolong = false;      // the row passed the limit
    std::exception_ptr thrown; // what a handler threw, to be thrown again outside the parser
    std::string why;
};

// The delimiters a CSV file may have, as spreadsheets write them: a comma; a semicolon where the
// decimal sign is a comma; a tab.
inline constexpr std::string_view delimiters = ",;\t";

// The delimiter a command line names: the character itself (a tab also as \t or "tab"), or the
// word "comma" or "semicolon"; nothing for anything else.
std::optional<char> delimiternamed(std::string_view given);
// The delimiter in words, "semicolons", for messages; and as a command line gives it, "';'".
std::string_view delimiterwords(char delimiter);
std::string_view delimitergiven(char delimiter);

// Writes the text at `out` as one quoted field, for a text that holds a comma, a quote, CR or LF:
// in double quotes, each quote inside doubled. `out` has room for 2 x its size + 2 bytes; gives
// the end of what was written.
char *putquoted(char *out, std::string_view text);

// The guard of a CSV file meant for a spreadsheet. A spreadsheet that splits lines on commas,
// semicolons or tabs may begin a cell at the start of a field's text or after any of those in
// it; there it takes =, +, -, @, a tab or CR as the start of a formula, and a ' as a sign that
// hides itself. The guard puts a ' before each such byte, and before each such ', so that every
// cell shows its text, whole, and none runs as a formula. `out` has room for twice the text;
// gives the guarded text, in `out`.
std::string_view guardcells(std::string_view text, char *out);
// Takes back exactly the ' that `guardcells` put, so that unguarding a guarded text gives the
// text: a ' where a cell may begin, before one of those bytes or another '. `out` has room for
// the text.
std::string_view unguardcells(std::string_view text, char *out);

// How many lines the bytes end: each LF, CR LF and bare CR once. A CR at the end of the bytes is
// counted as a bare one.
std::uint64_t linebreaks(std::string_view bytes);

} // namespace admin
