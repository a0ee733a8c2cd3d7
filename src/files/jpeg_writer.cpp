#include "jpeg_writer.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "errors.h"
#include "pixel_memory.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// Fatal library errors (a failed write among them) jump back to the caller
// of the library; warnings and trace messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void DropMessage(j_common_ptr, int) {}
void DropOutput(j_common_ptr) {}

// The compressed bytes go to the descriptor a buffer at a time; the first
// failure's errno is kept for the message.
constexpr std::size_t kBufferBytes = std::size_t{256} << 10;

struct Destination {
    jpeg_destination_mgr pub;
    int fd;
    int error;
    JOCTET* buffer;
};

bool WriteAll(Destination* d, std::size_t size) {
    const JOCTET* p = d->buffer;
    while (size > 0) {
        const ssize_t n = ::write(d->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            d->error = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferBytes;
}
boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!WriteAll(d, kBufferBytes)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferBytes;
    return TRUE;
}
void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!WriteAll(d, kBufferBytes - d->pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The functions that call setjmp hold no object with a destructor, so the
// jump out of the library skips nothing; each returns 0 or the message code
// (never 0 for a real error: the library's code 0 is a bare "Bogus message
// code"), and the sink destroys the compression object on every path.
int Start(jpeg_compress_struct* cinfo, ErrorManager* err, Destination* dest, int width, int height,
          int quality) {
    if (setjmp(err->jump)) return err->pub.msg_code == 0 ? -1 : err->pub.msg_code;
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    // The pixel words are B, G, R, X already: no conversion of our own.
    cinfo->in_color_space = JCS_EXT_BGRX;
    cinfo->input_components = 4;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // The defaults sample colour at half size both ways (4:2:0); high
    // qualities keep it whole, where the colour's own detail shows.
    if (quality >= 90) {
        cinfo->comp_info[0].h_samp_factor = 1;
        cinfo->comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(cinfo, TRUE);
    return 0;
}

// A destination that never suspends takes every row in one call.
int WriteLines(jpeg_compress_struct* cinfo, ErrorManager* err, JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(err->jump)) return err->pub.msg_code == 0 ? -1 : err->pub.msg_code;
    return jpeg_write_scanlines(cinfo, rows, count) == count ? 0 : -1;
}

int FinishCompress(jpeg_compress_struct* cinfo, ErrorManager* err) {
    if (setjmp(err->jump)) return err->pub.msg_code == 0 ? -1 : err->pub.msg_code;
    jpeg_finish_compress(cinfo);
    return 0;
}

// The compression object, destroyed however the sink ends (destroying one
// never created is harmless: it has no memory manager yet).
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Compressor() = default;
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

class JpegSink : public RowSink {
public:
    JpegSink(int fd, int width, int height, int quality) : height_(height) {
        buffer_ = PixelBuffer::Allocate(kBufferBytes);
        dest_.fd = fd;
        dest_.buffer = buffer_.data();
        dest_.pub.init_destination = InitDestination;
        dest_.pub.empty_output_buffer = EmptyBuffer;
        dest_.pub.term_destination = TermDestination;
        jpeg_.cinfo.err = jpeg_std_error(&jpeg_.err.pub);
        jpeg_.err.pub.error_exit = ErrorExit;
        jpeg_.err.pub.emit_message = DropMessage;
        jpeg_.err.pub.output_message = DropOutput;
        Check(Start(&jpeg_.cinfo, &jpeg_.err, &dest_, width, height, quality));
    }

    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        if (count < 0 || count > height_ - written_)
            throw std::logic_error("JPEG rows past the image's last");
        if (count == 0) return;
        TranslateBadAlloc([&] { pointers_.resize(static_cast<std::size_t>(count)); });
        // The library only reads the rows it is given.
        for (int i = 0; i < count; ++i) pointers_[i] = const_cast<JSAMPROW>(rows + i * stride);
        Check(WriteLines(&jpeg_.cinfo, &jpeg_.err, pointers_.data(), static_cast<JDIMENSION>(count)));
        written_ += count;
    }

    void Finish() override {
        if (written_ != height_) throw std::logic_error("JPEG finished before its last row");
        Check(FinishCompress(&jpeg_.cinfo, &jpeg_.err));
    }

private:
    void Check(int code) {
        if (code == 0) return;
        if (dest_.error != 0) throw WriteError(dest_.error);
        if (code == JERR_OUT_OF_MEMORY) throw BmxError(msg::OutOfResources);
        char text[JMSG_LENGTH_MAX] = {};
        jpeg_.cinfo.err->format_message(reinterpret_cast<j_common_ptr>(&jpeg_.cinfo), text);
        throw BmxError(msg::StreamWrite, std::string(msg::StreamWrite) + " (" + text + ")");
    }

    Destination dest_{};
    PixelBuffer buffer_;
    Compressor jpeg_;
    std::vector<JSAMPROW> pointers_;
    int height_;
    int written_ = 0;
};

}  // namespace

std::string JpegSizeRefusal(int width, int height) {
    if (width <= kJpegMostPixels && height <= kJpegMostPixels) return {};
    return "The result, " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, is too large for JPEG, which holds at most " + std::to_string(kJpegMostPixels) +
           " pixels a side; TIFF or PNG can hold it";
}

std::unique_ptr<RowSink> OpenJpegSink(int fd, int width, int height, int quality) {
    if (width <= 0 || height <= 0) return OpenEmptySink();
    const std::string refusal = JpegSizeRefusal(width, height);
    if (!refusal.empty()) throw BmxError(refusal);
    return std::make_unique<JpegSink>(fd, width, height, quality);
}
