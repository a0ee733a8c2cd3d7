// Replays through the fuzz targets' own bodies every input a fuzz run ever
// stopped on (kept in fuzz/crashers/<target>/) and the generated seeds, so
// a fixed finding stays fixed in the normal and the sanitizer builds alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bmp_builder.h"
#include "fuzz_bodies.h"
#include "sample_files.h"
#include "tiff_body.h"
#include "tiff_samples.h"

namespace {

namespace fs = std::filesystem;

template <class Body>
void Replay(const char* target, const seeds::Named& generated, Body body) {
    struct LiftLimit {
        ~LiftLimit() { SetRasterAllocationLimit(0); }  // the bodies set the fuzzers' limit
    } lift;
    for (const auto& [name, bytes] : generated) {
        SCOPED_TRACE(name);
        body(bytes.data(), bytes.size());
    }
    const fs::path kept = fs::path(CRASHERS_DIR) / target;
    if (!fs::is_directory(kept)) return;
    for (const auto& entry : fs::directory_iterator(kept)) {
        SCOPED_TRACE(entry.path().string());
        const bmp::Bytes bytes = bmp::ReadFile(entry.path().string());
        body(bytes.data(), bytes.size());
    }
}

TEST(FuzzReplay, BmpInputsPassThroughTheTarget) { Replay("bmp", seeds::Bmp(), fuzz::RunBmp); }

TEST(FuzzReplay, JpegInputsPassThroughTheTarget) { Replay("jpeg", seeds::Jpeg(), fuzz::RunJpeg); }

TEST(FuzzReplay, PngInputsPassThroughTheTarget) { Replay("png", seeds::Png(), fuzz::RunPng); }

TEST(FuzzReplay, TiffInputsPassThroughTheTarget) { Replay("tiff", seeds::Tiff(), fuzz::RunTiff); }

}  // namespace
