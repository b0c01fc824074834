// The sample records in a database of two tables, and the lookup of the last record's ID in
// each, all its columns read, as the search screen takes the whole record.
#include "sqlite.hpp"

#include "plainfile.hpp"
#include "records/prisoner.hpp"
#include "sampledata.hpp"

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace benchsupport {
namespace {

using records::prisoner;

// Fills one database file with the sample and times a query by ID against it through the SQLite C
// API. Two small classes own the connection and the prepared statement and turn SQLite's errors
// into exceptions. The group at the end hands the filling and the enlisting to the harness; the
// filling has to come first, because the timed query opens the file by name and expects its table
// there. Both steps skip samples above the same limit, so no lookup is enlisted without its
// database.
constexpr const char *databasename = "records.sqlite";
// The largest sample that SQLite is measured on.
constexpr std::size_t largestdatabase = 1000000;

// Same order as fieldtexts below: values are inserted by position, so changing one array alone
// would put texts under the wrong columns.
constexpr std::array<const char *, 18> columnnames = {
    "id",         "name",      "age",     "gender",  "weight",   "height",
    "haircolor",  "eyecolor",  "crime",   "place",   "court",    "lawyer",
    "conviction", "startdate", "enddate", "contact", "relation", "phone"};

std::array<std::string_view, 18> fieldtexts(const prisoner &record) {
    using records::fieldtext;
    return {fieldtext(record.id),         fieldtext(record.name),      fieldtext(record.age),
            fieldtext(record.gender),     fieldtext(record.weight),    fieldtext(record.height),
            fieldtext(record.haircolor),  fieldtext(record.eyecolor),  fieldtext(record.crime),
            fieldtext(record.place),      fieldtext(record.court),     fieldtext(record.lawyer),
            fieldtext(record.conviction), fieldtext(record.startdate), fieldtext(record.enddate),
            fieldtext(record.contact),    fieldtext(record.relation),  fieldtext(record.phone)};
}

// Owns the connection; copying is deleted because two owners would close it twice. Statements have
// to be finalized first, or sqlite3_close refuses with SQLITE_BUSY, so declare the database before
// its statements.
class database {
public:
    explicit database(const char *name) {
        if (sqlite3_open(name, &connection) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(connection));
        }
    }
    ~database() { sqlite3_close(connection); }
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    void run(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocates the message, so its text is copied before the message is freed.
            std::string text = message == nullptr ? "?" : message;
            sqlite3_free(message);
            throw std::runtime_error("sqlite: " + text + " in " + sql);
        }
    }
    sqlite3 *handle() const { return connection; }

private:
    sqlite3 *connection = nullptr;
};

// Owns one prepared statement, which can run many times with a reset between runs.
class statement {
public:
    statement(database &in, const std::string &sql) {
        if (sqlite3_prepare_v2(in.handle(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(in.handle()));
        }
    }
    ~statement() { sqlite3_finalize(prepared); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    sqlite3_stmt *handle() const { return prepared; }

private:
    sqlite3_stmt *prepared = nullptr;
};

void bindtext(statement &into, int position, std::string_view text) {
    // Positions count from 1. SQLITE_TRANSIENT makes SQLite take its own copy of the text during
    // this call.
    if (sqlite3_bind_text(into.handle(), position, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        throw std::runtime_error("sqlite: bind");
    }
}

// Two tables of the same records, the second with an index on the ID that ignores letter case
// as the search screen does.
void makedatabase(const sample &data) {
    if (data.count > largestdatabase) {
        return;
    }
    database made(databasename);
    // No rollback journal and no waiting for the disk: filling is faster, but a crash midway can
    // corrupt the file.
    made.run("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    std::string columns;
    std::string placeholders;
    for (std::size_t column = 0; column < columnnames.size(); ++column) {
        columns += std::string(column == 0 ? "" : ", ") + columnnames[column] + " TEXT";
        placeholders += std::string(column == 0 ? "?" : ", ?");
    }
    // One transaction round all the inserts; otherwise each would commit by itself.
    made.run("BEGIN");
    for (const char *table : {"plain", "indexed"}) {
        made.run(std::string("CREATE TABLE ") + table + " (" + columns + ")");
        statement insert(made,
                         std::string("INSERT INTO ") + table + " VALUES (" + placeholders + ")");
        for (std::size_t index = 0; index < data.count; ++index) {
            std::array<std::string_view, 18> texts = fieldtexts(samplerecord(index));
            for (std::size_t column = 0; column < texts.size(); ++column) {
                bindtext(insert, static_cast<int>(column + 1), texts[column]);
            }
            if (sqlite3_step(insert.handle()) != SQLITE_DONE) {
                throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(made.handle()));
            }
            // A reset readies the statement for the next row. It keeps the bindings, but the next
            // pass replaces all of them.
            sqlite3_reset(insert.handle());
        }
    }
    // Built once the rows are in, rather than updated at each insert. Its collation has to match
    // the query's, or SQLite could not use it there.
    made.run("CREATE INDEX indexedbyid ON indexed (id COLLATE NOCASE)");
    made.run("COMMIT");
}

// Every matching row, all its columns read; the count of rows.
std::size_t lookup(statement &query) {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(query.handle())) == SQLITE_ROW) {
        for (int column = 0; column < static_cast<int>(columnnames.size()); ++column) {
            // DoNotOptimize keeps the compiler from dropping reads whose results are otherwise
            // unused.
            benchmark::DoNotOptimize(sqlite3_column_text(query.handle(), column));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(query.handle(), column));
        }
        ++rows;
    }
    sqlite3_reset(query.handle());
    benchmark::DoNotOptimize(bytes);
    // An error while stepping gives 0, which the caller's test for exactly one row rejects.
    return stepped == SQLITE_DONE ? rows : 0;
}

void sqlitelookup(benchmark::State &state, const sample &data, const char *table) {
    warm(databasename);
    database opened(databasename);
    // With no LIMIT, the table without an index is read to its end even after a match. NOCASE
    // folds ASCII letters, so "pr1325239" finds "PR1325239", the ID of record 999.
    statement query(opened,
                    std::string("SELECT * FROM ") + table + " WHERE id = ?1 COLLATE NOCASE");
    bindtext(query, 1, data.lastidinsmallletters);
    // Opening, preparing and binding are done once above, so the callback holds only the stepping,
    // the reading and the reset.
    measure(
        state, [&] { return lookup(query) == 1; }, nothing);
}

void enlistall(const sample &data) {
    if (data.count > largestdatabase) {
        return;
    }
    enlist(data, "sqlite-unindexed",
           [](benchmark::State &state, const sample &on) { sqlitelookup(state, on, "plain"); });
    enlist(data, "sqlite-indexed",
           [](benchmark::State &state, const sample &on) { sqlitelookup(state, on, "indexed"); });
}

// The first string of each row repeats a name given to enlist above; change them together.
constexpr std::array<row, 2> rows = {{
    {"sqlite-unindexed", "SQLite lookup, no index", "scan-baseline", "read the file", 0},
    {"sqlite-indexed", "SQLite lookup, index on ID", "scan-baseline", "read the file", 0},
}};

constexpr std::array<faster, 1> comparisons = {{
    {"scan", "sqlite-unindexed", "SQLite without an index"},
}};

} // namespace

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const group sqlitegroup = {makedatabase, enlistall, rows, comparisons};

} // namespace benchsupport
