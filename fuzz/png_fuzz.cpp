// libFuzzer target: PNG decoding into the 32-bit form.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RunPng(data, size);
    return 0;
}
