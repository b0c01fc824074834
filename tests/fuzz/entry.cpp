// The libFuzzer entry of one target: every input goes whole to the function the build names
// (PRISONREC_FUZZ_RUN, declared in PRISONREC_FUZZ_HEADER).
#include PRISONREC_FUZZ_HEADER

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    PRISONREC_FUZZ_RUN(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
