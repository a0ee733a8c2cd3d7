#include "jpegimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "bmp_raster.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Opened as the BMP reader opens: without blocking (a FIFO named by the user
// cannot hang the load), and only regular files, whose size bounds the read.
std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw BmxError(FileErrorText(msg::CannotOpenFile, path, errno));
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) throw BmxError(FileErrorText(msg::CannotOpenFile, path, errno));
    if (S_ISDIR(info.st_mode)) throw BmxError(FileErrorText(msg::CannotOpenFile, path, EISDIR));
    if (!S_ISREG(info.st_mode)) throw BmxError(FileErrorText(msg::CannotOpenFile, path, EINVAL));

    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {  // bad_alloc, or length_error for an absurd size
        throw BmxError(msg::OutOfResources);
    }
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BmxError(msg::StreamRead);
        if (n == 0) break;  // shrunk while we read: keep what is there
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

// Fatal library errors jump back to the caller of the library; everything
// else the library has to say is dropped, so a damaged file decodes as far
// as the library's own recovery takes it.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

void initErrorManager(jpeg_decompress_struct& cinfo, ErrorManager& err) {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = dropMessage;
    err.pub.output_message = dropOutput;
}

// The library words the error from the code and its parameters, which the
// error manager still holds after the object is destroyed.
[[noreturn]] void throwJpegError(jpeg_decompress_struct& cinfo, int code) {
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
int readHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, std::size_t size,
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
    std::uint8_t* const* rows;
    int width;
    int height;
};

inline void putPixel(std::uint8_t* out, unsigned red, unsigned green, unsigned blue) {
    out[0] = static_cast<std::uint8_t>(blue);
    out[1] = static_cast<std::uint8_t>(green);
    out[2] = static_cast<std::uint8_t>(red);
    out[3] = 0;
}

// Inverted (Adobe-style) CMYK as common viewers read it: every sample is
// stored as 255 minus the ink, so the ink-free value scales by the key.
inline unsigned invertedInk(unsigned sample, unsigned key) { return (sample * key + 127) / 255; }

void storeRow(const RowSink& sink, const jpeg_decompress_struct& cinfo, const JSAMPLE* in, int y) {
    if (y >= sink.height) return;
    std::uint8_t* out = sink.rows[y];
    const int n = std::min(static_cast<int>(cinfo.output_width), sink.width);
    if (cinfo.quantize_colors) {
        const JSAMPLE* grey = cinfo.colormap[0];
        for (int x = 0; x < n; ++x, out += 4) {
            const unsigned g = grey[in[x]];
            putPixel(out, g, g, g);
        }
    } else if (cinfo.out_color_space == JCS_CMYK) {
        for (int x = 0; x < n; ++x, in += 4, out += 4)
            putPixel(out, invertedInk(in[0], in[3]), invertedInk(in[1], in[3]), invertedInk(in[2], in[3]));
    } else {
        for (int x = 0; x < n; ++x, in += 3, out += 4) putPixel(out, in[0], in[1], in[2]);
    }
}

int decode(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, std::size_t size,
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

    jpeg_start_decompress(cinfo);
    // The row buffer belongs to the decompression object and goes with it.
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                    cinfo->output_width * cinfo->output_components, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        if (jpeg_read_scanlines(cinfo, buffer, 1) == 1) storeRow(*sink, *cinfo, buffer[0], y);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

}  // namespace

JpegDecodeError::JpegDecodeError(int code, std::string libraryText)
    : BmxError("JPEG error #" + std::to_string(code)), code_(code), libraryText_(std::move(libraryText)) {}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromFile(const std::string& path) {
    std::vector<std::uint8_t> data = readWholeFile(path);
    HeaderSize header;
    if (!data.empty()) {
        jpeg_decompress_struct cinfo{};
        ErrorManager err{};
        initErrorManager(cinfo, err);
        const int code = readHeader(&cinfo, &err, data.data(), data.size(), &header);
        jpeg_destroy_decompress(&cinfo);
        if (code != 0) throwJpegError(cinfo, code);
    }
    data_.swap(data);
    width_ = static_cast<int>(header.width);
    height_ = static_cast<int>(header.height);
}

int TJPEGImage::Width() const { return width_; }
int TJPEGImage::Height() const { return height_; }

void TJPEGImage::DrawTo(TBitmap& target) const {
    target.SetPixelFormat(TPixelFormat::pf32bit);
    std::vector<std::uint8_t*> rows;
    try {
        rows.resize(static_cast<std::size_t>(target.Height()));
    } catch (const std::bad_alloc&) {
        throw BmxError(msg::OutOfResources);
    }
    for (int y = 0; y < target.Height(); ++y) rows[y] = static_cast<std::uint8_t*>(target.ScanLine(y));
    const RowSink sink{rows.data(), target.Width(), target.Height()};

    // The library reads JPEGMEM itself; a smaller limit given there stays.
    const long memoryLimit = static_cast<long>(std::min<std::uint64_t>(AvailableMemory(), LONG_MAX));

    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    initErrorManager(cinfo, err);
    const int code = decode(&cinfo, &err, data_.data(), data_.size(), &sink, memoryLimit);
    jpeg_destroy_decompress(&cinfo);
    if (code != 0) throwJpegError(cinfo, code);
}
