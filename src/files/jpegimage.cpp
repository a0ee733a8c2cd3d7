#include "jpegimage.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pixel_memory.h"
#include "regular_file.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// The whole file, and how much of it there was (it may shrink meanwhile).
std::size_t ReadWholeFile(const std::string& path, PixelBuffer& data) {
    const RegularFile file(path);
    data = PixelBuffer::Allocate(file.Size());
    return data.empty() ? 0 : file.ReadAt(data.data(), data.size(), 0);
}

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

void InitErrorManager(jpeg_decompress_struct& cinfo, ErrorManager& err) {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = NoteMessage;
    err.pub.output_message = DropOutput;
}

// The library words the error from the code and its parameters, which the
// error manager still holds after the object is destroyed.
[[noreturn]] void ThrowJpegError(jpeg_decompress_struct& cinfo, int code) {
    char text[JMSG_LENGTH_MAX] = {};
    cinfo.err->format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    throw JpegDecodeError(code, text);
}

struct HeaderSize {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

// The two functions that call setjmp hold no object with a destructor, so
// the jump out of the library skips nothing; the caller destroys the
// decompression object on every path. Each returns 0 or the message code.
int ReadHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, std::size_t size,
               HeaderSize* header) {
    if (setjmp(err->jump)) return err->pub.msg_code;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    header->width = cinfo->image_width;
    header->height = cinfo->image_height;
    return 0;
}

// Where decoded rows go: the first `height` rows of the target, each taking
// at most `width` pixel words; rows and columns beyond are decoded and dropped.
struct RowSink {
    std::uint8_t** rows;
    int width;
    int height;
};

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

void StoreRow(const RowSink& sink, const jpeg_decompress_struct& cinfo, const JSAMPLE* in, int y) {
    if (y >= sink.height) return;
    std::uint8_t* out = sink.rows[y];
    const int n = std::min(static_cast<int>(cinfo.output_width), sink.width);
    if (cinfo.quantize_colors) {
        const JSAMPLE* grey = cinfo.colormap[0];
        for (int x = 0; x < n; ++x, out += 4) {
            const unsigned g = grey[in[x]];
            PutPixel(out, g, g, g);
        }
    } else if (cinfo.out_color_space == JCS_CMYK) {
        for (int x = 0; x < n; ++x, in += 4, out += 4)
            PutPixel(out, InvertedInk(in[0], in[3]), InvertedInk(in[1], in[3]), InvertedInk(in[2], in[3]));
    } else {
        std::memcpy(out, in, static_cast<std::size_t>(n) * 4);
        ClearFourthBytes(out, n);
    }
}

int Decode(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, std::size_t size,
           const RowSink* sink, long memoryLimit) {
    if (setjmp(err->jump)) return err->pub.msg_code;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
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

    jpeg_start_decompress(cinfo);
    // A colour image filling the target exactly is decoded straight into the
    // target's rows; anything else passes through the library's buffer.
    if (cinfo->out_color_space == JCS_EXT_BGRX &&
        static_cast<JDIMENSION>(sink->width) == cinfo->output_width &&
        static_cast<JDIMENSION>(sink->height) == cinfo->output_height) {
        JSAMPARRAY rows = sink->rows;
        while (cinfo->output_scanline < cinfo->output_height) {
            const JDIMENSION y = cinfo->output_scanline;
            const JDIMENSION n =
                jpeg_read_scanlines(cinfo, rows + y, std::min(kRowsPerCall, cinfo->output_height - y));
            for (JDIMENSION i = 0; i < n; ++i) ClearFourthBytes(rows[y + i], sink->width);
        }
    } else {
        // The row buffer belongs to the decompression object and goes with it.
        JSAMPARRAY buffer =
            (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                        cinfo->output_width * cinfo->output_components, kRowsPerCall);
        while (cinfo->output_scanline < cinfo->output_height) {
            const int y = static_cast<int>(cinfo->output_scanline);
            const JDIMENSION n = jpeg_read_scanlines(cinfo, buffer, kRowsPerCall);
            for (JDIMENSION i = 0; i < n; ++i) StoreRow(*sink, *cinfo, buffer[i], y + static_cast<int>(i));
        }
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

}  // namespace

JpegDecodeError::JpegDecodeError(int code, std::string libraryText)
    : BmxError("JPEG error #" + std::to_string(code),
               "JPEG error #" + std::to_string(code) + " (" + libraryText + ")"),
      code_(code),
      libraryText_(std::move(libraryText)) {}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromFile(const std::string& path) {
    PixelBuffer data;
    const std::size_t size = ReadWholeFile(path, data);
    LoadFromBytes(std::move(data), size);
}

void TJPEGImage::LoadFromBytes(PixelBuffer data, std::size_t size) {
    HeaderSize header;
    if (size != 0) {
        jpeg_decompress_struct cinfo{};
        ErrorManager err{};
        InitErrorManager(cinfo, err);
        const int code = ReadHeader(&cinfo, &err, data.data(), size, &header);
        jpeg_destroy_decompress(&cinfo);
        if (code != 0) ThrowJpegError(cinfo, code);
    }
    data_ = std::move(data);
    size_ = size;
    width_ = static_cast<int>(header.width);
    height_ = static_cast<int>(header.height);
}

int TJPEGImage::Width() const { return width_; }
int TJPEGImage::Height() const { return height_; }

void TJPEGImage::DrawTo(TBitmap& target, LoadWarnings* warnings) const {
    target.SetPixelFormat(TPixelFormat::pf32bit);
    std::vector<std::uint8_t*> rows;
    TranslateBadAlloc([&] { rows.resize(static_cast<std::size_t>(target.Height())); });
    for (int y = 0; y < target.Height(); ++y) rows[y] = static_cast<std::uint8_t*>(target.ScanLine(y));
    const RowSink sink{rows.data(), target.Width(), target.Height()};

    // The library reads JPEGMEM itself; a smaller limit given there stays.
    const long memoryLimit = static_cast<long>(std::min<std::uint64_t>(AvailableMemory(), LONG_MAX));

    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    InitErrorManager(cinfo, err);
    const int code = Decode(&cinfo, &err, data_.data(), size_, &sink, memoryLimit);
    jpeg_destroy_decompress(&cinfo);
    if (code != 0) ThrowJpegError(cinfo, code);
    if (warnings && err.warnings > 0) {
        warnings->Add(err.firstWarning);
        warnings->more += err.warnings - 1;
    }
}
