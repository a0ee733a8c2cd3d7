// libFuzzer target: TIFF reading, row by row, into the 32-bit form.
#include "tiff_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RunTiff(data, size);
    return 0;
}
