// The import under arbitrary CSV, run in this process as prisonrec-import runs it.
#include "fuzz/importinput.hpp"

#include "admin/import.hpp"
#include "audit/trail.hpp"
#include "fuzz/workspace.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"
#include "records/prisoner.hpp"

#include <cstring>
#include <string>

namespace fuzzing {
namespace {

constexpr const char *source = "in.csv";

// The data file and the trail every run starts from, written by the import itself.
std::string olddata;
std::string oldtrail;

void prepare() {
    writefile(source, "id,name,crime\nA1,One,\"theft, twice\"\nB2,Two,\nC3,Three,fraud\n");
    int status = quietly("printed", [] { return admin::importrecords({source, false}); });
    require(status == commandline::exitdone, "the fixture imported");
    olddata = readfile(records::datafilename);
    oldtrail = readfile(audit::trailfilename);
    require(olddata.size() == 3 * records::recordsize && !oldtrail.empty(), "the fixture");
}

// The rows of the CSV as a plain reading of it finds them: lines ended by LF, CR LF or a bare CR
// outside double quotes, a line of no bytes being no row; the header's line among them. A quote
// opens a field after any delimiter the import takes (a comma, a semicolon or a tab): where that
// is not the file's delimiter, the quote stands inside a field, and the import refuses it.
std::size_t rowsof(std::string_view csv) {
    std::size_t rows = 0;
    bool quoted = false;
    bool fieldstart = true;
    bool linebytes = false;
    for (std::size_t at = 0; at < csv.size(); ++at) {
        char byte = csv[at];
        if (quoted) {
            quoted = byte != '"' || (at + 1 < csv.size() && csv[at + 1] == '"' && ++at > 0);
            continue;
        }
        if (byte == '\n' || byte == '\r') {
            rows += linebytes ? 1 : 0;
            linebytes = false;
            fieldstart = true;
            if (byte == '\r' && at + 1 < csv.size() && csv[at + 1] == '\n') {
                ++at;
            }
            continue;
        }
        linebytes = true;
        quoted = fieldstart && byte == '"';
        fieldstart = byte == ',' || byte == ';' || byte == '\t';
    }
    return rows + (linebytes ? 1 : 0);
}

// Each field's bytes after its text are zero.
bool fieldsclean(const records::prisoner &record) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (const records::fieldplace &place : records::fieldplaces) {
        const unsigned char *field = bytes + place.offset;
        const void *zero = std::memchr(field, 0, place.width);
        if (zero == nullptr) {
            return false;
        }
        for (const auto *at = static_cast<const unsigned char *>(zero); at < field + place.width;
             ++at) {
            if (*at != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void importcsv(std::string_view input) {
    enterworkspace("import", prepare);
    bool truncate = !input.empty() && (static_cast<unsigned char>(input.front()) & 1) != 0;
    writefile(records::datafilename, olddata);
    writefile(audit::trailfilename, oldtrail);
    writefile(source, input);
    int status = quietly("printed", [&] { return admin::importrecords({source, truncate}); });
    std::string data = readfile(records::datafilename);
    std::string trail = readfile(audit::trailfilename);
    require(!present(records::tempfilename), "no temp is left");
    if (status != commandline::exitdone) {
        require(status == commandline::exitrefused || status == commandline::exitfailed,
                "the import ends with a status it has");
        require(data == olddata, "a refused import leaves the data file as it was");
        require(trail == oldtrail, "a refused import leaves the trail as it was");
        return;
    }
    std::size_t rows = rowsof(input);
    require(rows > 0, "an accepted import had a header");
    require(data.size() == olddata.size() + (rows - 1) * records::recordsize,
            "an accepted import adds exactly its rows");
    require(data.starts_with(olddata), "an accepted import keeps every record there was");
    for (std::size_t at = olddata.size(); at < data.size(); at += records::recordsize) {
        records::prisoner added{};
        std::memcpy(&added, data.data() + at, records::recordsize);
        require(fieldsclean(added), "each field of an imported record is zero after its text");
    }
    if (rows == 1) {
        require(trail == oldtrail, "an import of no row adds no line to the trail");
        return;
    }
    require(trail.size() > oldtrail.size() && trail.starts_with(oldtrail) && trail.back() == '\n',
            "an accepted import adds its lines after the trail's");
}

} // namespace fuzzing
