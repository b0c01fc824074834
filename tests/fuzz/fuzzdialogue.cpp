// The libFuzzer entry: every input is the whole console input of one dialogue.
#include "fuzz/dialogue.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzing::rundialogue(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
