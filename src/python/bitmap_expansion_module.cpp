// The Python module bitmap_expansion: the C library's enlargement on numpy
// arrays (and anything numpy can view as one, such as Pillow images).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bitmap_expansion.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// image's pixels packed 4 bytes each, a missing fourth byte 0.
void Pack(const py::array& image, std::uint32_t* packed) {
    const py::ssize_t h = image.shape(0), w = image.shape(1), c = image.shape(2), step = image.strides(2);
    for (py::ssize_t y = 0; y < h; ++y)
        for (py::ssize_t x = 0; x < w; ++x, ++packed) {
            const std::uint8_t* p = At(image, x, y);
            std::uint8_t bytes[4] = {p[0], p[step], p[2 * step], c == 4 ? p[3 * step] : std::uint8_t{0}};
            std::memcpy(packed, bytes, 4);
        }
}

// Packed pixels into out's channels (3 or 4).
void Unpack(const std::uint32_t* packed, py::array& out) {
    const py::ssize_t h = out.shape(0), w = out.shape(1), c = out.shape(2), step = out.strides(2);
    for (py::ssize_t y = 0; y < h; ++y)
        for (py::ssize_t x = 0; x < w; ++x, ++packed) {
            auto* p = const_cast<std::uint8_t*>(At(out, x, y));
            std::uint8_t bytes[4];
            std::memcpy(bytes, packed, 4);
            for (py::ssize_t i = 0; i < c; ++i) p[i * step] = bytes[i];
        }
}

py::array Expand(const py::object& imageObject, int factor, const py::object& outObject) {
    const py::array image = CheckedImage(imageObject);
    const py::ssize_t h = image.shape(0), w = image.shape(1), channels = image.shape(2);
    if (h > INT32_MAX || w > INT32_MAX) throw py::value_error(bmx_error_text(BMX_ERROR_SIZE_OVERFLOW));
    // Refusals the library would give, before anything is allocated.
    if (factor != 2 && factor != 3) throw py::value_error(bmx_error_text(BMX_ERROR_FACTOR));
    if (w < 2 || h < 2) throw py::value_error(bmx_error_text(BMX_ERROR_SOURCE_TOO_SMALL));
    const py::ssize_t H = h * factor, W = w * factor;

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
        std::vector<std::uint32_t> packedIn, packedOut;
        const void* src = imageData;
        std::ptrdiff_t srcStride = image.strides(0);
        if (!directIn) {
            packedIn.resize(static_cast<std::size_t>(w * h));
            Pack(image, packedIn.data());
            src = packedIn.data();
            srcStride = 4 * w;
        }
        void* dst = outData;
        std::ptrdiff_t dstStride = out.strides(0);
        if (!directOut) {
            packedOut.resize(static_cast<std::size_t>(W * H));
            dst = packedOut.data();
            dstStride = 4 * W;
        }
        code = bmx_expand(src, srcStride, static_cast<int>(w), static_cast<int>(h), factor, dst, dstStride);
        if (code == BMX_OK && !directOut) Unpack(packedOut.data(), out);
    }
    if (code != BMX_OK) throw py::value_error(bmx_error_text(code));
    return out;
}

}  // namespace

PYBIND11_MODULE(bitmap_expansion, m) {
    m.doc() = "Exact enlargement of images to two or three times their size.";
    m.attr("__version__") = bmx_version();
    m.def("expand", &Expand, kExpandDoc, py::arg("image"), py::arg("factor") = 2, py::kw_only(),
          py::arg("out") = py::none());
    m.def("instruction_set", &bmx_instruction_set,
          "The instruction set the enlargement runs on, e.g. 'avx2' (BMX_FORCE_ISA caps it).");
}
