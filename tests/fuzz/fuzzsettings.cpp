// The libFuzzer entry: every input is the whole text of one settings file.
#include "fuzz/settingsinput.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzing::readsettings(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
