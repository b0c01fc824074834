// Deterministic sample records, made from their index alone.
#include "sampledata.hpp"

#include "files/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

namespace benchsupport {
namespace {

// Builds each sample record from its index by plain arithmetic, with no random source, clock or
// state kept between calls. The lists supply the words, and a multiplication modulo ten million
// supplies the digits of the ID and the phone. The file writer asks for the records in index order
// and writes them as raw bytes in batches, so a single record can also be made again without
// reading the file.
constexpr std::array<std::string_view, 8> firstnames = {"ARJUN", "MEERA", "RAVI",   "SUNITA",
                                                        "KARAN", "PRIYA", "VIKRAM", "ANJALI"};
constexpr std::array<std::string_view, 7> lastnames = {"SHARMA", "IYER", "KHAN", "PATEL",
                                                       "REDDY",  "DAS",  "MENON"};
constexpr std::array<std::string_view, 5> colors = {"BLACK", "BROWN", "GREY", "RED", "BLOND"};
constexpr std::array<std::string_view, 6> crimes = {
    "THEFT", "FORGERY", "ASSAULT", "BURGLARY", "FRAUD AND CHEATING", "ROBBERY WITH VIOLENCE"};
constexpr std::array<std::string_view, 5> places = {"DELHI", "MUMBAI", "CHENNAI", "KOLKATA",
                                                    "PUNE"};
constexpr std::array<std::string_view, 3> courts = {"DISTRICT COURT", "SESSIONS COURT",
                                                    "HIGH COURT"};
constexpr std::array<std::string_view, 4> relations = {"MOTHER", "FATHER", "WIFE", "BROTHER"};

// The index wraps round the list, so none is out of range: pick(firstnames, 9) gives "MEERA".
template <std::size_t size>
std::string_view pick(const std::array<std::string_view, size> &list, std::size_t index) {
    return list[index % size];
}

// The number in decimal, with leading zeros up to the width.
std::string digits(unsigned long number, std::size_t width = 1) {
    std::string text = std::to_string(number);
    // Pads but never cuts: digits(7, 2) is "07" and digits(123, 2) is "123".
    return text.size() < width ? std::string(width - text.size(), '0') + text : text;
}

// A bijection of 0 to 9999999 onto itself, so that IDs are distinct and unordered.
unsigned long spread(std::size_t index) { return index % 10000000 * 4435761UL % 10000000; }

} // namespace

records::prisoner samplerecord(std::size_t index) {
    using records::setfield;
    records::prisoner record{};
    unsigned long number = index;
    // Record 1 gets "PR4435761" and record 3 "PR3307283", as 3 * 4435761 = 13307283 loses its
    // leading digit. The IDs repeat from index 10000000 on.
    setfield(record.id, "PR" + digits(spread(index), 7));
    // Dividing by 8 moves the last name on once all the first names have had a turn; the pairs
    // repeat after 56 records.
    setfield(record.name,
             std::string(pick(firstnames, index)) + " " + std::string(pick(lastnames, index / 8)));
    setfield(record.age, digits(18 + number % 60));
    setfield(record.gender, index % 3 == 0 ? "FEMALE" : "MALE");
    setfield(record.weight, digits(50 + number % 45) + " KG");
    setfield(record.height, digits(150 + number % 40) + " CM");
    setfield(record.haircolor, pick(colors, index));
    setfield(record.eyecolor, pick(colors, index / 5));
    setfield(record.crime, pick(crimes, index));
    setfield(record.place, pick(places, index / 3));
    setfield(record.court, pick(courts, index));
    setfield(record.lawyer, "ADV. " + std::string(pick(lastnames, index / 3)));
    setfield(record.conviction, digits(1 + number % 14) + " YEARS RIGOROUS IMPRISONMENT");
    // Days stop at 28 so that the date exists in every month. Record 30 runs from "03/02/2010" to
    // "03/02/2031".
    std::string dayandmonth = digits(1 + number % 28, 2) + "/" + digits(1 + number / 28 % 12, 2);
    setfield(record.startdate, dayandmonth + "/" + digits(2000 + number % 20));
    setfield(record.enddate, dayandmonth + "/" + digits(2021 + number % 20));
    setfield(record.contact, pick(firstnames, index / 7));
    setfield(record.relation, pick(relations, index));
    setfield(record.phone, "98" + digits(spread(index * 3 + 1), 8));
    return record;
}

bool writesamplefile(const std::string &path, std::size_t count) {
    // O_EXCL makes an existing file a failure instead of overwriting it.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    constexpr std::size_t batch = 4096;
    std::vector<records::prisoner> records;
    records.reserve(batch);
    bool written = true;
    // For 10000 records the batches hold 4096, 4096 and 1808. A failed write ends the loop.
    for (std::size_t index = 0; written && index < count; index += batch) {
        records.clear();
        for (std::size_t next = index; next < count && next < index + batch; ++next) {
            records.push_back(samplerecord(next));
        }
        written = static_cast<bool>(files::writeall(
            descriptor,
            {reinterpret_cast<const char *>(records.data()), records.size() * records::recordsize},
            path));
    }
    written = written && fsync(descriptor) == 0;
    // close stands first so that it runs even when a write or the sync failed.
    return close(descriptor) == 0 && written;
}

} // namespace benchsupport
