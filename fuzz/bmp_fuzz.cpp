// libFuzzer target: BMP reading into a raster and conversion to 32 bits.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RunBmp(data, size);
    return 0;
}
