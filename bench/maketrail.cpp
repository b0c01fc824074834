// Makes a data file and a trail that agrees with it, for timing prisonrec-audit on large
// trails: `maketrail LINES RECORDS` in the working directory writes "filename" with RECORDS
// records and "prisonrec.audit" with LINES lines (the adds of those records, then edits of one
// field each, round the records), chained as the trail chains them but written without a sync
// per line.
#include "audit/trail.hpp"
#include "records/datafile.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: maketrail LINES RECORDS\n", stderr);
        return 2;
    }
    std::uint64_t lines = std::strtoull(argv[1], nullptr, 10);
    std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    if (count == 0 || count > lines) {
        std::fputs("maketrail: RECORDS must be from 1 to LINES\n", stderr);
        return 2;
    }
    std::vector<records::prisoner> list(count);
    std::FILE *trail = std::fopen(audit::trailfilename, "w");
    if (trail == nullptr) {
        return 1;
    }
    audit::actor who{"warden", "prisonrec"};
    std::string hash = audit::zerohash;
    for (std::uint64_t seq = 1; seq <= lines; ++seq) {
        audit::event what;
        std::uint64_t at = (seq - 1) % count;
        records::prisoner &record = list[at];
        if (seq <= count) {
            records::setfield(record.id, "P" + std::to_string(at));
            records::setfield(record.name, "Name " + std::to_string(at));
            records::setfield(record.crime, "Theft of a horse");
            records::setfield(record.startdate, "2020-01-01");
            records::setfield(record.enddate, "2030-01-01");
            what = audit::addevent(record);
        } else {
            records::prisoner before = record;
            records::setfield(record.name, "Name " + std::to_string(seq));
            what = audit::editevent(before, record);
        }
        std::string text = audit::lineof(seq, hash, who, what).dump();
        hash = audit::sha256hex(text);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), trail);
    }
    std::FILE *data = std::fopen(records::datafilename, "w");
    if (data == nullptr) {
        return 1;
    }
    std::fwrite(list.data(), sizeof(records::prisoner), list.size(), data);
    return std::fclose(data) == 0 && std::fclose(trail) == 0 ? 0 : 1;
}
