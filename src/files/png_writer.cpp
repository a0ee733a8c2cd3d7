#include "png_writer.h"

#include <spng.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "atomic_replace.h"
#include "errors.h"
#include "pixel_memory.h"

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The encoder's output goes to the descriptor as it comes; the first
// failure's errno is kept for the message.
struct Sink {
    int fd;
    int error = 0;
};

int WriteOut(spng_ctx*, void* user, void* data, std::size_t length) {
    auto* sink = static_cast<Sink*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::write(sink->fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->error = n < 0 ? errno : EIO;
            return SPNG_IO_ERROR;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

void WritePng(int fd, const TBitmap& raster, int level) {
    const int width = raster.Width(), height = raster.Height();
    if (width <= 0 || height <= 0) return;  // as BMP: no pixels, no bytes
    const std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw BmxError(msg::OutOfResources);
    Sink sink{fd};
    const auto check = [&](int code) {
        if (code == 0 || code == SPNG_EOI) return;
        if (sink.error != 0) throw WriteError(sink.error);
        if (code == SPNG_EMEM) throw BmxError(msg::OutOfResources);
        throw BmxError(msg::StreamWrite, std::string(msg::StreamWrite) + " (" + spng_strerror(code) + ")");
    };
    check(spng_set_png_stream(ctx.get(), WriteOut, &sink));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_ihdr(ctx.get(), &ihdr));
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level));
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));

    std::vector<std::uint8_t> rgb;
    TranslateBadAlloc([&] { rgb.resize(3 * static_cast<std::size_t>(width)); });
    for (int y = 0; y < height; ++y) {
        const auto* in = static_cast<const std::uint8_t*>(raster.ScanLine(y));
        std::uint8_t* out = rgb.data();
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        check(spng_encode_row(ctx.get(), rgb.data(), rgb.size()));
    }
}

void SavePngFile(const std::string& path, const TBitmap& raster, int level) {
    ReplaceFile(path, [&](int fd, bool) { WritePng(fd, raster, level); });
}
