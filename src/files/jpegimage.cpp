#include "jpegimage.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "load_image.h"
#include "pixel_memory.h"
#include "regular_file.h"
#include "row_source.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>

namespace {

// Fatal library errors jump back to the caller of the library. Warnings
// (data that ends early, corrupt data) are counted and the first one worded,
// and the decoding goes on as far as the library's own recovery takes it;
// trace messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int warnings;
    char firstWarning[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void NoteMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->warnings++ == 0) err->pub.format_message(cinfo, err->firstWarning);
}
void DropOutput(j_common_ptr) {}

// The file as the library's data source, read a piece at a time from
// wherever the bytes are. Its ends are those of the library's own sources:
// no bytes at all is "Empty input file"; past the end come a warning and an
// end-of-image marker, so a file cut short decodes with the library's own
// fill. A failure to read the file is kept, to be thrown once the library
// has been left.
struct ByteSourceManager {
    jpeg_source_mgr pub;
    const ByteSource* bytes;
    std::uint64_t position;  // of the next piece
    bool started;
    std::exception_ptr failure;
    JOCTET piece[64 * 1024];
};

ByteSourceManager* SourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<ByteSourceManager*>(cinfo->src);
}

void NoAction(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    ByteSourceManager* src = SourceOf(cinfo);
    std::size_t got = 0;
    bool failed = false;
    try {
        got = src->bytes->ReadAt(src->piece, sizeof src->piece, src->position);
    } catch (...) {
        src->failure = std::current_exception();
        failed = true;
    }
    // Outside the handler, so the jump leaves nothing behind.
    if (failed) ERREXIT(cinfo, JERR_FILE_READ);
    if (got == 0) {
        if (!src->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->piece[0] = 0xFF;
        src->piece[1] = JPEG_EOI;
        got = 2;
    } else {
        src->position += got;
    }
    src->started = true;
    src->pub.next_input_byte = src->piece;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

// Within the file a skip moves the position; past its end it goes through
// the fill, as the library's own sources do.
void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    ByteSourceManager* src = SourceOf(cinfo);
    auto n = static_cast<std::uint64_t>(count);
    if (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        src->pub.bytes_in_buffer = 0;
        const std::uint64_t left = src->bytes->Size() - std::min(src->position, src->bytes->Size());
        const std::uint64_t moved = std::min(n, left);
        src->position += moved;
        n -= moved;
        while (n > src->pub.bytes_in_buffer) {
            n -= src->pub.bytes_in_buffer;
            FillInput(cinfo);
        }
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= static_cast<std::size_t>(n);
}

// Rows asked for per call: the tallest iMCU row of the usual subsamplings, so
// one call hands over all the rows the library has ready.
constexpr JDIMENSION kRowsPerCall = 16;

inline void PutPixel(std::uint8_t* out, unsigned red, unsigned green, unsigned blue) {
    out[0] = static_cast<std::uint8_t>(blue);
    out[1] = static_cast<std::uint8_t>(green);
    out[2] = static_cast<std::uint8_t>(red);
    out[3] = 0;
}

// The library leaves the fourth byte of its B,G,R,X pixels undefined; the
// raster's is 0. Whole words, so the compiler can do it in vectors.
void ClearFourthBytes(std::uint8_t* row, int n) {
    constexpr std::uint32_t kColour = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
    for (int x = 0; x < n; ++x, row += 4) {
        std::uint32_t word;
        std::memcpy(&word, row, 4);
        word &= kColour;
        std::memcpy(row, &word, 4);
    }
}

// Inverted (Adobe-style) CMYK as common viewers read it: every sample is
// stored as 255 minus the ink, so the ink-free value scales by the key.
inline unsigned InvertedInk(unsigned sample, unsigned key) { return (sample * key + 127) / 255; }

// Grey levels and CMYK samples from the library's buffer into pixel words.
void StoreRow(const jpeg_decompress_struct& cinfo, const JSAMPLE* in, std::uint8_t* out) {
    const int n = static_cast<int>(cinfo.output_width);
    if (cinfo.quantize_colors) {
        const JSAMPLE* grey = cinfo.colormap[0];
        for (int x = 0; x < n; ++x, out += 4) {
            const unsigned g = grey[in[x]];
            PutPixel(out, g, g, g);
        }
    } else {
        for (int x = 0; x < n; ++x, in += 4, out += 4)
            PutPixel(out, InvertedInk(in[0], in[3]), InvertedInk(in[1], in[3]), InvertedInk(in[2], in[3]));
    }
}

// The decompression object and what it points at, in one place that never
// moves while the library holds pointers into it.
struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ByteSourceManager src;
    JSAMPARRAY
    buffer;  // rows of grey levels or CMYK samples, the library's own memory
};

// The functions that call setjmp hold no object with a destructor, so the
// jump out of the library skips nothing. Each returns 0 or the message code.
int ReadHeader(Decoder* d, const ByteSource* bytes, long memoryLimit) {
    jpeg_decompress_struct* cinfo = &d->cinfo;
    if (setjmp(d->err.jump)) return d->err.pub.msg_code;
    jpeg_create_decompress(cinfo);
    d->src.pub.init_source = NoAction;
    d->src.pub.fill_input_buffer = FillInput;
    d->src.pub.skip_input_data = SkipInput;
    d->src.pub.resync_to_restart = jpeg_resync_to_restart;
    d->src.pub.term_source = NoAction;
    d->src.bytes = bytes;
    cinfo->src = &d->src.pub;
    jpeg_read_header(cinfo, TRUE);

    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
    // One component comes out grey, three as RGB and four as CMYK (YCCK is
    // converted by the library); any other count is asked for as RGB, which
    // the library refuses with its own error.
    if (cinfo->num_components != 1 && cinfo->num_components != 3 && cinfo->num_components != 4)
        cinfo->out_color_space = JCS_RGB;
    cinfo->quantize_colors = cinfo->out_color_space == JCS_GRAYSCALE ? TRUE : FALSE;
    cinfo->desired_number_of_colors = 236;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->two_pass_quantize = TRUE;
    cinfo->buffered_image = FALSE;
    cinfo->raw_data_out = FALSE;
    // A few hundred bytes can claim 65500 by 65500 pixels; a progressive
    // file then needs gigabytes of coefficients, which Linux would grant and
    // the OOM killer take back. Beyond this limit the library stops with an
    // error instead (it has no backing store).
    if (cinfo->mem->max_memory_to_use == 0 || cinfo->mem->max_memory_to_use > memoryLimit)
        cinfo->mem->max_memory_to_use = memoryLimit;

    // Colour comes out as B,G,R,X, the raster's own byte order, through the
    // same conversion as RGB.
    if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGRX;
    return 0;
}

int Start(Decoder* d) {
    jpeg_decompress_struct* cinfo = &d->cinfo;
    if (setjmp(d->err.jump)) return d->err.pub.msg_code;
    jpeg_start_decompress(cinfo);
    // The row buffer belongs to the decompression object and goes with it.
    if (cinfo->out_color_space != JCS_EXT_BGRX)
        d->buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                cinfo->output_width * cinfo->output_components, kRowsPerCall);
    return 0;
}

// Up to `count` rows (at most kRowsPerCall) at rows[i]; `done` tells how many
// came.
int ReadLines(Decoder* d, JSAMPROW* rows, JDIMENSION count, JDIMENSION* done) {
    if (setjmp(d->err.jump)) return d->err.pub.msg_code;
    *done = jpeg_read_scanlines(&d->cinfo, rows, count);
    return 0;
}

int Finish(Decoder* d) {
    if (setjmp(d->err.jump)) return d->err.pub.msg_code;
    jpeg_finish_decompress(&d->cinfo);
    return 0;
}

// The library words the error from the code and its parameters, which the
// error manager still holds after the object is destroyed.
JpegDecodeError ErrorFor(Decoder& d, int code) {
    char text[JMSG_LENGTH_MAX] = {};
    d.err.pub.format_message(reinterpret_cast<j_common_ptr>(&d.cinfo), text);
    return JpegDecodeError(code, text);
}

// The rows as the library decodes them: colour straight into the caller's
// rows, grey and CMYK through the library's buffer. Decoding starts with the
// first rows asked for, and ends, up to the end-of-image marker, with the
// last. A progressive file's coefficients are held by the library until then.
class JpegRows : public RowSource {
public:
    explicit JpegRows(std::unique_ptr<Decoder> d)
        : RowSource(static_cast<int>(d->cinfo.image_width), static_cast<int>(d->cinfo.image_height)),
          d_(std::move(d)) {
        NoteWarnings();
    }
    ~JpegRows() override {
        if (d_) jpeg_destroy_decompress(&d_->cinfo);
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        if (failure_) std::rethrow_exception(failure_);
        if (!started_) {
            Check(Start(d_.get()));
            started_ = true;
        }
        const bool direct = d_->cinfo.out_color_space == JCS_EXT_BGRX;
        JSAMPROW rows[kRowsPerCall];
        for (int done = 0; done < count;) {
            const auto want = static_cast<JDIMENSION>(std::min<int>(count - done, kRowsPerCall));
            for (JDIMENSION i = 0; i < want; ++i)
                rows[i] = direct ? out + (done + static_cast<int>(i)) * stride : d_->buffer[i];
            JDIMENSION got = 0;
            Check(ReadLines(d_.get(), rows, want, &got));
            for (JDIMENSION i = 0; i < got; ++i) {
                std::uint8_t* row = out + (done + static_cast<int>(i)) * stride;
                if (direct)
                    ClearFourthBytes(row, Width());
                else
                    StoreRow(d_->cinfo, d_->buffer[i], row);
            }
            done += static_cast<int>(got);
        }
        if (NextRow() + count == Height()) Check(Finish(d_.get()));
        NoteWarnings();
    }

    // A fatal error ends the decoding for good: the object is destroyed,
    // and this and every later request fail alike.
    void Check(int code) {
        if (code == 0) return;
        failure_ = d_->src.failure ? d_->src.failure : std::make_exception_ptr(ErrorFor(*d_, code));
        jpeg_destroy_decompress(&d_->cinfo);
        d_.reset();
        std::rethrow_exception(failure_);
    }

    void NoteWarnings() {
        if (d_->err.warnings == 0) return;
        warnings_.first = d_->err.firstWarning;
        warnings_.more = d_->err.warnings - 1;
    }

    std::unique_ptr<Decoder> d_;
    bool started_ = false;
    std::exception_ptr failure_;
};

}  // namespace

JpegDecodeError::JpegDecodeError(int code, std::string libraryText)
    : BmxError("JPEG error #" + std::to_string(code),
               "JPEG error #" + std::to_string(code) + " (" + libraryText + ")"),
      code_(code),
      libraryText_(std::move(libraryText)) {}

std::unique_ptr<RowSource> OpenJpegRows(const ByteSource& bytes) {
    // The library reads JPEGMEM itself; a smaller limit given there stays.
    const long memoryLimit = static_cast<long>(std::min<std::uint64_t>(AvailableMemory(), LONG_MAX));
    std::unique_ptr<Decoder> d;
    TranslateBadAlloc([&] { d = std::make_unique<Decoder>(); });
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = ErrorExit;
    d->err.pub.emit_message = NoteMessage;
    d->err.pub.output_message = DropOutput;
    const int code = ReadHeader(d.get(), &bytes, memoryLimit);
    if (code != 0) {
        jpeg_destroy_decompress(&d->cinfo);
        if (d->src.failure) std::rethrow_exception(d->src.failure);
        throw ErrorFor(*d, code);
    }
    return std::make_unique<JpegRows>(std::move(d));
}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromFile(const std::string& path) {
    PixelBuffer data;
    const std::size_t size = ReadWholeFile(path, data);
    LoadFromBytes(std::move(data), size);
}

void TJPEGImage::LoadFromBytes(PixelBuffer data, std::size_t size) {
    int width = 0, height = 0;
    if (size != 0) {  // an empty file has no header; it fails when drawn
        const MemoryBytes bytes(data.data(), size);
        const std::unique_ptr<RowSource> rows = OpenJpegRows(bytes);
        width = rows->Width();
        height = rows->Height();
    }
    data_ = std::move(data);
    size_ = size;
    width_ = width;
    height_ = height;
}

int TJPEGImage::Width() const { return width_; }
int TJPEGImage::Height() const { return height_; }

void TJPEGImage::DrawTo(TBitmap& target, LoadWarnings* warnings) const {
    target.SetPixelFormat(TPixelFormat::pf32bit);
    const MemoryBytes bytes(data_.data(), size_);
    const std::unique_ptr<RowSource> rows = OpenJpegRows(bytes);
    const int width = rows->Width(), height = rows->Height();
    // Rows that fill the target's exactly are decoded into it; the others
    // pass through a spare row, cut to the target, or dropped below it.
    std::vector<std::uint8_t> spare;
    TranslateBadAlloc([&] { spare.resize(4 * static_cast<std::size_t>(width)); });
    const int direct = target.Width() == width ? std::min(height, target.Height()) : 0;
    if (direct > 0)
        rows->ReadRows(static_cast<std::uint8_t*>(target.ScanLine(0)), target.BytesPerLine(), direct);
    for (int y = direct; y < height; ++y) {
        rows->ReadRows(spare.data(), 0, 1);
        if (y < target.Height())
            std::memcpy(target.ScanLine(y), spare.data(),
                        4 * static_cast<std::size_t>(std::min(width, target.Width())));
    }
    if (warnings) warnings->Add(rows->Warnings());
}
