#pragma once
// Makes JPEG files in memory with libjpeg's compressor, so the tests need no
// binary fixtures.
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

struct JpegSpec {
    int width = 0;
    int height = 0;
    // 1 grey, 3 RGB, 4 CMYK samples per pixel; 2 writes an unknown two-channel image.
    int components = 3;
    bool progressive = false;
    bool ycck = false;  // four components stored as YCCK instead of CMYK
    int quality = 90;
    // Samples row by row, `components` per pixel; empty: a fixed pattern.
    std::vector<std::uint8_t> samples{};
    bool arithmetic = false;
    bool optimize = false;
    unsigned restartRows = 0;
    int hSample = 0;  // of the first component (4:2:0 and the like); 0: the library's choice
    int vSample = 0;
    bool storedAsRgb = false;  // three components stored as RGB instead of YCbCr
};

inline std::vector<std::uint8_t> MakeJpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);

    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    cinfo.input_components = spec.components;
    switch (spec.components) {
        case 1: cinfo.in_color_space = JCS_GRAYSCALE; break;
        case 3: cinfo.in_color_space = JCS_RGB; break;
        case 4: cinfo.in_color_space = JCS_CMYK; break;
        default: cinfo.in_color_space = JCS_UNKNOWN; break;
    }
    jpeg_set_defaults(&cinfo);
    if (spec.components == 4 && spec.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (spec.components == 3 && spec.storedAsRgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (cinfo.num_components > 1 && spec.hSample > 0 && spec.vSample > 0) {
        cinfo.comp_info[0].h_samp_factor = spec.hSample;
        cinfo.comp_info[0].v_samp_factor = spec.vSample;
    }
    if (spec.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = spec.arithmetic ? TRUE : FALSE;
    cinfo.optimize_coding = spec.optimize ? TRUE : FALSE;
    cinfo.restart_in_rows = static_cast<int>(spec.restartRows);

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(spec.width) * spec.components;
    std::vector<JSAMPLE> pattern(spec.samples.empty() ? stride : 0);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        JSAMPROW row = nullptr;
        if (spec.samples.empty()) {
            for (std::size_t i = 0; i < stride; ++i)
                pattern[i] =
                    static_cast<JSAMPLE>((i * 37 + y * 11 + (i / spec.components + y) % 7 * 30) & 0xFF);
            row = pattern.data();
        } else {
            row = const_cast<JSAMPLE*>(spec.samples.data() + y * stride);
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    std::vector<std::uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// A deterministic test picture: smooth ramps that exercise dithering and
// upsampling, with a few sharp edges and some noise.
inline std::vector<std::uint8_t> TestSamples(int width, int height, int components, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * components);
    std::uint32_t state = seed;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1664525u + 1013904223u;
                int v = (x * 255 / (width > 1 ? width - 1 : 1) * (c + 1) +
                         y * 255 / (height > 1 ? height - 1 : 1)) /
                        (c + 2);
                if ((x / 8 + y / 8 + c) % 5 == 0) v = 255 - v;
                v += static_cast<int>(state >> 29) - 4;
                samples[i++] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return samples;
}
