// makedatafile COUNT: writes "filename" of COUNT sample records in the working directory, mode
// 0600, and prints the ID of its last record. For driving the whole program on a file of known
// size and contents.
#include "records/datafile.hpp"
#include "sampledata.hpp"

#include <cstdlib>
#include <iostream>

int main(int argc, char **argv) {
    char *end = nullptr;
    unsigned long count = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (count == 0 || *end != '\0') {
        std::cerr << "usage: makedatafile COUNT (a positive number of records)\n";
        return 1;
    }
    if (!benchsupport::writesamplefile(records::datafilename, count)) {
        std::cerr << "makedatafile: cannot write " << records::datafilename
                  << " (it must not exist yet)\n";
        return 1;
    }
    std::cout << records::fieldtext(benchsupport::samplerecord(count - 1).id) << "\n";
    return 0;
}
