// libFuzzer target: JPEG loading, sizing a raster to the header and decoding
// into it.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RunJpeg(data, size);
    return 0;
}
