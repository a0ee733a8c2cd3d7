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

namespace {

// The encoder set up for 8-bit RGB, its rows taken as they come.
class PngSink : public RowSink {
public:
    PngSink(int fd, int width, int height, int level)
        : ctx_(spng_ctx_new(SPNG_CTX_ENCODER)), sink_{fd}, width_(width) {
        if (!ctx_) throw BmxError(msg::OutOfResources);
        Check(spng_set_png_stream(ctx_.get(), WriteOut, &sink_));
        spng_ihdr ihdr{};
        ihdr.width = static_cast<std::uint32_t>(width);
        ihdr.height = static_cast<std::uint32_t>(height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        Check(spng_set_ihdr(ctx_.get(), &ihdr));
        Check(spng_set_option(ctx_.get(), SPNG_IMG_COMPRESSION_LEVEL, level));
        Check(spng_encode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
        TranslateBadAlloc([&] { rgb_.resize(3 * static_cast<std::size_t>(width)); });
    }

    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int y = 0; y < count; ++y) {
            const std::uint8_t* in = rows + y * stride;
            std::uint8_t* out = rgb_.data();
            for (int x = 0; x < width_; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            Check(spng_encode_row(ctx_.get(), rgb_.data(), rgb_.size()));
        }
    }
    // The last row's call ends the file.
    void Finish() override {}

private:
    void Check(int code) const {
        if (code == 0 || code == SPNG_EOI) return;
        if (sink_.error != 0) throw WriteError(sink_.error);
        if (code == SPNG_EMEM) throw BmxError(msg::OutOfResources);
        throw BmxError(msg::StreamWrite, std::string(msg::StreamWrite) + " (" + spng_strerror(code) + ")");
    }

    std::unique_ptr<spng_ctx, ContextDeleter> ctx_;
    Sink sink_;
    int width_;
    std::vector<std::uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<RowSink> OpenPngSink(int fd, int width, int height, int level) {
    return std::make_unique<PngSink>(fd, width, height, level);
}

void WritePng(int fd, const TBitmap& raster, int level) {
    const int width = raster.Width(), height = raster.Height();
    if (width <= 0 || height <= 0) return;  // as BMP: no pixels, no bytes
    const auto sink = OpenPngSink(fd, width, height, level);
    for (int y = 0; y < height; ++y)
        sink->WriteRows(static_cast<const std::uint8_t*>(raster.ScanLine(y)), 0, 1);
    sink->Finish();
}

void SavePngFile(const std::string& path, const TBitmap& raster, int level) {
    ReplaceFile(path, [&](int fd, bool) { WritePng(fd, raster, level); });
}
