#include "png_reader.h"

#include <spng.h>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "errors.h"
#include "pixel_memory.h"
#include "regular_file.h"
#include "row_source.h"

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

// Codes of a stream that stops before its image data is complete.
bool EndsEarly(int code) { return code == SPNG_EOF || code == SPNG_IO_EOF || code == SPNG_EIDAT_TOO_SHORT; }

// The file as libspng's stream: read a piece at a time, from memory or
// from the file, never whole. A failure to read the file is kept and
// thrown once libspng has returned, not through it.
struct Stream {
    const ByteSource& bytes;
    std::uint64_t position = 0;
    std::exception_ptr failure;

    // Throws the read failure behind `code`, or libspng's error.
    void Check(int code) const {
        if (code == 0) return;
        if (failure) std::rethrow_exception(failure);
        ThrowPngError(code);
    }
};

int ReadStream(spng_ctx*, void* user, void* to, std::size_t length) {
    auto* stream = static_cast<Stream*>(user);
    try {
        const std::size_t got = stream->bytes.ReadAt(to, length, stream->position);
        stream->position += got;
        return got == length ? 0 : SPNG_IO_EOF;
    } catch (...) {
        stream->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

// R, G, B, A bytes into the B, G, R, 0 words they are decoded over; true
// where a pixel is less than opaque.
bool ToPixelWords(std::uint8_t* p, int width) {
    bool transparent = false;
    for (int x = 0; x < width; ++x, p += 4) {
        transparent |= p[3] != 0xFF;
        const std::uint8_t red = p[0];
        p[0] = p[2];
        p[2] = red;
        p[3] = 0;
    }
    return transparent;
}

// Rows decoded as they are asked for, R, G, B, A straight into the caller's
// rows and turned into pixel words there. An interlaced image has no row
// complete before its last pass, so it is decoded whole on the first
// request. Rows a short file never reaches read as black.
class PngRows : public RowSource {
public:
    PngRows(Context ctx, std::unique_ptr<Stream> stream, const spng_ihdr& ihdr)
        : RowSource(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)),
          stream_(std::move(stream)),
          ctx_(std::move(ctx)),
          interlaced_(ihdr.interlace_method != 0) {}

private:
    std::size_t RowBytes() const { return 4 * static_cast<std::size_t>(Width()); }

    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        // Every row of an interlaced image asked for at once, back to back
        // (the window's load): decoded straight into them, with no copy of
        // the whole image beside.
        const bool intoOut = !started_ && interlaced_ && count == Height() &&
                             stride == static_cast<std::ptrdiff_t>(RowBytes());
        if (!started_) Start(intoOut ? out : nullptr);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* row = out + i * stride;
            if (!interlaced_)
                DecodeRow(row);
            else if (!intoOut)
                std::memcpy(row, whole_.data() + static_cast<std::size_t>(NextRow() + i) * RowBytes(),
                            RowBytes());
            transparent_ |= ToPixelWords(row, Width());
        }
        // Rows the file never reached hold alpha 0 too; they are the short
        // file's warning, not a transparency.
        if (NextRow() + count == Height() && transparent_ && !endsEarly_)
            warnings_.Add(warning_text::TransparencyDropped);
    }

    // Progressive decoding set up, or an interlaced image decoded whole,
    // into `image` if given, else into an image of its own. Rows the file
    // never reaches stay black.
    void Start(std::uint8_t* image) {
        started_ = true;
        if (!interlaced_) {
            EndOrCheck(spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                         SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
            return;
        }
        const std::uint64_t bytes = CheckedProduct(RowBytes(), static_cast<std::uint64_t>(Height()));
        if (image) {
            std::memset(image, 0, static_cast<std::size_t>(bytes));
        } else {
            whole_ = PixelBuffer::Allocate(bytes);
            if (!whole_.Fresh()) std::memset(whole_.data(), 0, whole_.size());
            image = whole_.data();
        }
        EndOrCheck(spng_decode_image(ctx_.get(), image, static_cast<std::size_t>(bytes), SPNG_FMT_RGBA8,
                                     SPNG_DECODE_TRNS));
    }

    void DecodeRow(std::uint8_t* row) {
        if (!endsEarly_) {
            const int code = spng_decode_row(ctx_.get(), row, RowBytes());
            if (code == 0 || code == SPNG_EOI) return;  // EOI: that was the last row
            EndOrCheck(code);
        }
        std::memset(row, 0, RowBytes());
    }

    // A stream that stops before the image is complete ends it, with the
    // warning; anything else is an error.
    void EndOrCheck(int code) {
        if (code == 0) return;
        if (stream_->failure || !EndsEarly(code)) stream_->Check(code);
        endsEarly_ = true;
        warnings_.Add(warning_text::EndsEarly);
    }

    const std::unique_ptr<Stream> stream_;  // where libspng's reads go, for as long as the context lives
    const Context ctx_;
    const bool interlaced_;
    bool started_ = false;
    bool endsEarly_ = false;
    bool transparent_ = false;
    PixelBuffer whole_;  // an interlaced image's R, G, B, A rows
};

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

std::unique_ptr<RowSource> OpenPngRows(const ByteSource& bytes) {
    if (bytes.Size() == 0) return NoRows();  // as an empty BMP: an image without pixels
    auto stream = std::make_unique<Stream>(Stream{bytes, 0, nullptr});
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw BmxError(msg::OutOfResources);
    stream->Check(spng_set_png_stream(ctx.get(), ReadStream, stream.get()));
    // The raster's sides are ints; text and other chunks the program never
    // uses may not claim more than a few megabytes each.
    stream->Check(spng_set_image_limits(ctx.get(), INT_MAX, INT_MAX));
    stream->Check(spng_set_chunk_limits(ctx.get(), std::size_t{8} << 20, std::size_t{64} << 20));

    spng_ihdr ihdr{};
    stream->Check(spng_get_ihdr(ctx.get(), &ihdr));
    std::size_t imageBytes = 0;
    stream->Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &imageBytes));
    if (imageBytes / ihdr.height != 4 * static_cast<std::uint64_t>(ihdr.width))
        throw BmxError(msg::BitmapNotValid);
    return std::make_unique<PngRows>(std::move(ctx), std::move(stream), ihdr);
}

void ReadPng(const std::uint8_t* data, std::size_t size, RasterData& out, LoadWarnings* warnings) {
    const MemoryBytes bytes(data, size);
    const std::unique_ptr<RowSource> rows = OpenPngRows(bytes);
    RasterData r = Plain32(rows->Width(), rows->Height());
    if (r.HasPixels()) rows->ReadRows(r.pixels.data(), static_cast<std::ptrdiff_t>(r.stride), r.height);
    if (warnings) warnings->Add(rows->Warnings());
    out = std::move(r);
}
