#include "png_reader.h"

#include <spng.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "errors.h"
#include "pixel_memory.h"

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

[[noreturn]] void ThrowPngError(int code) {
    if (code == SPNG_EMEM) throw BmxError(msg::OutOfResources);
    const std::string message = "PNG error #" + std::to_string(code);
    throw BmxError(message, message + " (" + spng_strerror(code) + ")");
}

void Check(int code) {
    if (code != 0) ThrowPngError(code);
}

// Codes of a stream that stops before its image data is complete.
bool EndsEarly(int code) { return code == SPNG_EOF || code == SPNG_IO_EOF || code == SPNG_EIDAT_TOO_SHORT; }

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

void ReadPng(const std::uint8_t* data, std::size_t size, RasterData& out, LoadWarnings* warnings) {
    if (size == 0) {  // as an empty BMP or JPEG: an image without pixels
        out = RasterData{};
        return;
    }
    const Context ctx(spng_ctx_new(0));
    if (!ctx) throw BmxError(msg::OutOfResources);
    Check(spng_set_png_buffer(ctx.get(), data, size));
    // The raster's sides are ints; text and other chunks the program never
    // uses may not claim more than a few megabytes each.
    Check(spng_set_image_limits(ctx.get(), INT_MAX, INT_MAX));
    Check(spng_set_chunk_limits(ctx.get(), std::size_t{8} << 20, std::size_t{64} << 20));

    spng_ihdr ihdr{};
    Check(spng_get_ihdr(ctx.get(), &ihdr));
    std::size_t bytes = 0;
    Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes));

    // R, G, B, A bytes are decoded straight into the 32-bit raster and
    // turned into its B, G, R, 0 words in place.
    RasterData r = Plain32(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
    if (r.pixels.size() != bytes) throw BmxError(msg::BitmapNotValid);
    // Rows a short file never reaches read as black.
    if (!r.pixels.Fresh()) std::memset(r.pixels.data(), 0, r.pixels.size());
    const int code = spng_decode_image(ctx.get(), r.pixels.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (code != 0 && !EndsEarly(code)) ThrowPngError(code);

    bool transparent = false;
    std::uint8_t* p = r.pixels.data();
    for (std::size_t i = 0; i < bytes; i += 4, p += 4) {
        transparent |= p[3] != 0xFF;
        const std::uint8_t red = p[0];
        p[0] = p[2];
        p[2] = red;
        p[3] = 0;
    }
    if (warnings) {
        // Rows the file never reached hold alpha 0 too; they are the short
        // file's warning, not a transparency.
        if (code != 0)
            warnings->Add(warning_text::EndsEarly);
        else if (transparent)
            warnings->Add(warning_text::TransparencyDropped);
    }
    out = std::move(r);
}
