// The Python module bitmap_expansion: the C library's enlargement on numpy
// arrays (and anything numpy can view as one, such as Pillow images).
#include <bitmap_expansion.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "pixel_repack.h"

namespace py = pybind11;

namespace {

constexpr const char* kExpandDoc = R"(expand(image, factor=2, *, out=None)

Enlarges image to exactly factor (2 or 3) times its height and width.

image is a uint8 array of shape (H, W, 4) or (H, W, 3), and may be strided.
With 4 channels the fourth is a reserved byte, not alpha: copied pixels keep
it and computed pixels get 0 there, so pass RGB images as 3 channels. The
three colour channels are treated alike, whatever their order.

Returns the enlarged array of shape (H*factor, W*factor, channels), or fills
out, a writable uint8 array of that shape, and returns it. The bytes are those
the bitmap-expand tool stores for the same pixels. Raises ValueError with the
library's text for an image below 2 x 2, a factor other than 2 or 3, or an
out that shares memory with image.)";

// An array's pixels as the library takes them: 4 bytes a pixel, channels
// adjacent, rows a whole number of pixels apart, 4-byte aligned.
bool LibraryLayout(const py::array& a) {
    return a.shape(2) == 4 && a.strides(2) == 1 && a.strides(1) == 4 && a.strides(0) % 4 == 0 &&
           std::llabs(a.strides(0)) >= 4 * a.shape(1) && reinterpret_cast<std::uintptr_t>(a.data()) % 4 == 0;
}

py::array CheckedImage(const py::object& image) {
    py::array a = py::array::ensure(image);
    if (!a) throw py::type_error("image must be an array or convertible to one");
    if (!a.dtype().is(py::dtype::of<std::uint8_t>())) throw py::type_error("image must have dtype uint8");
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4))
        throw py::value_error("image must have shape (H, W, 4) or (H, W, 3)");
    return a;
}

// Pixel (x, y) of a 3- or 4-channel array, byte by byte through its strides.
const std::uint8_t* At(const py::array& a, py::ssize_t x, py::ssize_t y) {
    return static_cast<const std::uint8_t*>(a.data()) + y * a.strides(0) + x * a.strides(1);
}

// Whether an array's pixels lie side by side in each row, channels adjacent.
bool PixelsAdjacent(const py::array& a) { return a.strides(2) == 1 && a.strides(1) == a.shape(2); }

// Whether rows first..first+count-1 of an array with adjacent pixels are one
// run of pixels, each row right after the one before.
bool RowsAdjacent(const py::array& a, py::ssize_t count) {
    return count == 1 || a.strides(0) == a.shape(1) * a.shape(2);
}

// image's rows first..first+count-1 packed 4 bytes a pixel, a missing fourth
// byte 0.
void Pack(const py::array& image, py::ssize_t first, py::ssize_t count, std::uint32_t* packed) {
    const py::ssize_t w = image.shape(1), c = image.shape(2), step = image.strides(2);
    const bool adjacent = PixelsAdjacent(image);
    if (adjacent && c == 3 && RowsAdjacent(image, count)) {
        PackRun(At(image, 0, first), packed, static_cast<std::size_t>(w * count));
        return;
    }
    for (py::ssize_t y = first; y < first + count; ++y, packed += w) {
        const std::uint8_t* row = At(image, 0, y);
        if (adjacent && c == 3) {
            PackRun(row, packed, static_cast<std::size_t>(w));
        } else if (adjacent) {
            std::memcpy(packed, row, static_cast<std::size_t>(w) * 4);
        } else {
            for (py::ssize_t x = 0; x < w; ++x) {
                const std::uint8_t* p = At(image, x, y);
                const std::uint8_t bytes[4] = {p[0], p[step], p[2 * step],
                                               c == 4 ? p[3 * step] : std::uint8_t{0}};
                std::memcpy(packed + x, bytes, 4);
            }
        }
    }
}

// Packed pixels into out's rows first..first+count-1, channels 3 or 4; with
// stream set, 3-channel rows are written past the caches.
void Unpack(const std::uint32_t* packed, py::array& out, py::ssize_t first, py::ssize_t count, bool stream) {
    const py::ssize_t w = out.shape(1), c = out.shape(2), step = out.strides(2);
    const bool adjacent = PixelsAdjacent(out);
    if (adjacent && c == 3 && RowsAdjacent(out, count)) {
        UnpackRun(packed, const_cast<std::uint8_t*>(At(out, 0, first)), static_cast<std::size_t>(w * count),
                  stream);
        return;
    }
    for (py::ssize_t y = first; y < first + count; ++y, packed += w) {
        auto* row = const_cast<std::uint8_t*>(At(out, 0, y));
        if (adjacent && c == 3) {
            UnpackRun(packed, row, static_cast<std::size_t>(w), stream);
        } else if (adjacent) {
            std::memcpy(row, packed, static_cast<std::size_t>(w) * 4);
        } else {
            for (py::ssize_t x = 0; x < w; ++x) {
                auto* p = const_cast<std::uint8_t*>(At(out, x, y));
                std::uint8_t bytes[4];
                std::memcpy(bytes, packed + x, 4);
                for (py::ssize_t i = 0; i < c; ++i) p[i * step] = bytes[i];
            }
        }
    }
}

// Scratch pixels, uninitialised, in memory fresh from the system. Large ones
// ask for huge pages, as numpy does for its arrays: first touches of 4 KiB
// pages can cost more than the enlargement itself.
class ScratchPixels {
public:
    explicit ScratchPixels(std::size_t count) : bytes_(count * sizeof(std::uint32_t)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (bytes_ >= (std::size_t{4} << 20)) madvise(p, bytes_, MADV_HUGEPAGE);
        pixels_ = static_cast<std::uint32_t*>(p);
    }
    ~ScratchPixels() { munmap(pixels_, bytes_); }
    ScratchPixels(const ScratchPixels&) = delete;
    ScratchPixels& operator=(const ScratchPixels&) = delete;
    std::uint32_t* get() const { return pixels_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_;
    std::uint32_t* pixels_;
};

// Scratch pixels for one call of ExpandInBands, those the calling thread kept
// from its last call where they are enough: fresh pages cost a fault each at
// first touch (138 a call at 2000 x 1500 to triple size). Up to 1 MiB stays
// kept, a band's worth of scratch at most widths.
class BandScratch {
public:
    explicit BandScratch(std::size_t count) {
        if (kept && kept->bytes() >= count * sizeof(std::uint32_t))
            pixels_ = std::move(kept);
        else
            pixels_ = std::make_unique<ScratchPixels>(count);
    }
    ~BandScratch() {
        if (pixels_->bytes() <= kKeptBytes && (!kept || kept->bytes() < pixels_->bytes()))
            kept = std::move(pixels_);
    }
    BandScratch(const BandScratch&) = delete;
    BandScratch& operator=(const BandScratch&) = delete;
    std::uint32_t* get() const { return pixels_->get(); }

private:
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    static thread_local std::unique_ptr<ScratchPixels> kept;
    std::unique_ptr<ScratchPixels> pixels_;
};

thread_local std::unique_ptr<ScratchPixels> BandScratch::kept;

// Source rows per band of ExpandInBands: as many as keep the band's result
// within half of a 1 MiB second-level cache, from 4 to 16. Each band costs a
// call and a row enlarged twice; a band's result that spills to the next
// cache level is written there and read back (docs/measurements.md).
constexpr py::ssize_t kMinBandRows = 4, kMaxBandRows = 16;
constexpr py::ssize_t kBandResultBytes = py::ssize_t{512} << 10;

py::ssize_t BandRows(py::ssize_t w, py::ssize_t h, int factor) {
    const py::ssize_t rowResultBytes = w * factor * factor * 4;      // a source row's share
    const py::ssize_t fits = kBandResultBytes / rowResultBytes - 1;  // with the row below
    return std::min(std::clamp(fits, kMinBandRows, kMaxBandRows), h - 1);
}

// Results at least this large are written past the caches where they are
// unpacked: they cannot stay in them anyway, and a plain store first reads
// each line it fills.
constexpr py::ssize_t kStreamFromBytes = py::ssize_t{16} << 20;

// The enlargement into an array the library cannot write (3 channels, or
// strided pixels), a band of source rows at a time through a scratch result
// small enough to stay in the caches; source rows the library cannot read
// are packed a band at a time too. A result block row depends on its two
// source rows alone, and only the last source row has rows of its own: so
// the band of rows a..b is enlarged with row b+1 below it, and of that
// result the rows of blocks a..b are kept. At triple size the first result
// row of a band after the first is the band's own top edge, the row above
// its block: not kept.
int ExpandInBands(const py::array& image, bool directIn, int factor, py::array& out) {
    const py::ssize_t h = image.shape(0), w = image.shape(1), W = w * factor;
    const py::ssize_t bandRows = BandRows(w, h, factor);
    const bool stream = out.shape(0) * out.shape(1) * out.shape(2) >= kStreamFromBytes;
    // The band's result, then its packed source rows where they are needed.
    const py::ssize_t resultCount = W * (bandRows + 1) * factor;
    const BandScratch scratch(static_cast<std::size_t>(resultCount + (directIn ? 0 : w * (bandRows + 1))));
    std::uint32_t* const packedIn = scratch.get() + resultCount;
    int code = BMX_OK;
    for (py::ssize_t a = 0; a + 1 < h; a += bandRows) {
        const py::ssize_t last = std::min(a + bandRows, h - 1);  // the row below the band's blocks
        const py::ssize_t rows = last - a + 1;
        const void* src = At(image, 0, a);
        std::ptrdiff_t srcStride = image.strides(0);
        if (!directIn) {
            Pack(image, a, rows, packedIn);
            src = packedIn;
            srcStride = 4 * w;
        }
        code = bmx_expand(src, srcStride, static_cast<int>(w), static_cast<int>(rows), factor, scratch.get(),
                          4 * W);
        if (code != BMX_OK) break;
        // Kept: from the band's first block row (row 1 at triple size, but
        // for the image's first band) to its last block's, or to the image's
        // last row when the band reaches it.
        const py::ssize_t from = (factor == 3 && a > 0) ? 1 : 0;
        const py::ssize_t to = last == h - 1 ? rows * factor : (last - a) * factor + (factor == 3 ? 1 : 0);
        Unpack(scratch.get() + from * W, out, a * factor + from, to - from, stream);
    }
    if (stream) FinishStreaming();
    return code;
}

py::array Expand(const py::object& imageObject, int factor, const py::object& outObject) {
    const py::array image = CheckedImage(imageObject);
    const py::ssize_t h = image.shape(0), w = image.shape(1), channels = image.shape(2);
    // The library's own check of the sizes, before anything is allocated.
    std::size_t resultWidth = 0, resultHeight = 0;
    if (const int code = bmx_result_size(static_cast<std::size_t>(w), static_cast<std::size_t>(h), factor,
                                         &resultWidth, &resultHeight);
        code != BMX_OK)
        throw py::value_error(bmx_error_text(code));
    const auto H = static_cast<py::ssize_t>(resultHeight), W = static_cast<py::ssize_t>(resultWidth);

    py::array out;
    if (outObject.is_none()) {
        out = py::array_t<std::uint8_t>({H, W, channels});
    } else {
        if (!py::isinstance<py::array>(outObject)) throw py::type_error("out must be a numpy array");
        out = py::reinterpret_borrow<py::array>(outObject);
        if (!out.dtype().is(py::dtype::of<std::uint8_t>())) throw py::type_error("out must have dtype uint8");
        if (out.ndim() != 3 || out.shape(0) != H || out.shape(1) != W || out.shape(2) != channels)
            throw py::value_error("out must have shape (H*factor, W*factor, channels of image)");
        if (!out.writeable()) throw py::value_error("out must be writable");
        if (py::module_::import("numpy").attr("may_share_memory")(image, out).cast<bool>())
            throw py::value_error(bmx_error_text(BMX_ERROR_OVERLAP));
    }

    const bool directIn = LibraryLayout(image), directOut = LibraryLayout(out);
    const void* const imageData = image.data();
    void* const outData = out.mutable_data();
    int code = BMX_OK;
    {
        py::gil_scoped_release release;
        if (directOut) {
            // Only 4-channel images whose pixels are not side by side: packed
            // whole, as the library writes the result in one piece.
            std::optional<ScratchPixels> packedIn;
            const void* src = imageData;
            std::ptrdiff_t srcStride = image.strides(0);
            if (!directIn) {
                packedIn.emplace(static_cast<std::size_t>(w * h));
                Pack(image, 0, h, packedIn->get());
                src = packedIn->get();
                srcStride = 4 * w;
            }
            code = bmx_expand(src, srcStride, static_cast<int>(w), static_cast<int>(h), factor, outData,
                              out.strides(0));
        } else {
            code = ExpandInBands(image, directIn, factor, out);
        }
    }
    if (code != BMX_OK) throw py::value_error(bmx_error_text(code));
    return out;
}

}  // namespace

PYBIND11_MODULE(bitmap_expansion, m) {
    m.doc() = "Exact enlargement of images to two or three times their size.";
    m.attr("__version__") = bmx_version();
    ChooseRepackVectors(bmx_instruction_set());
    m.def("expand", &Expand, kExpandDoc, py::arg("image"), py::arg("factor") = 2, py::kw_only(),
          py::arg("out") = py::none());
    m.def("instruction_set", &bmx_instruction_set,
          "The instruction set the enlargement runs on, e.g. 'avx2' (BMX_FORCE_ISA caps it).");
}
