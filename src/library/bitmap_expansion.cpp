// The C entry points: the caller's layout checked and turned into the engine's
// frame, every exception turned into a result code.
#include "bitmap_expansion.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "errors.h"
#include "kernel_choice.h"
#include "raster_frame.h"
#include "version.h"

namespace {

constexpr std::ptrdiff_t kPixelBytes = 4;

// The bytes an image's rows span: from its lowest row start to the end of its
// highest row. False where the span does not fit in an address.
struct ByteSpan {
    std::uintptr_t first, end;
};

bool SpanOf(const void* base, std::ptrdiff_t stride, std::ptrdiff_t width, std::ptrdiff_t height,
            ByteSpan& span) {
    std::ptrdiff_t reach = 0, rowBytes = 0;
    if (__builtin_mul_overflow(stride, height - 1, &reach) ||
        __builtin_mul_overflow(width, kPixelBytes, &rowBytes))
        return false;
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t low = reach < 0 ? start - static_cast<std::uintptr_t>(-reach) : start;
    const std::uintptr_t high = reach < 0 ? start : start + static_cast<std::uintptr_t>(reach);
    if ((reach < 0 && low > start) || (reach > 0 && high < start)) return false;
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(high, static_cast<std::uintptr_t>(rowBytes), &end)) return false;
    span = {low, end};
    return true;
}

bool LaidOut(const void* base, std::ptrdiff_t stride, std::ptrdiff_t width) {
    const std::ptrdiff_t magnitude = stride < 0 ? -stride : stride;
    return reinterpret_cast<std::uintptr_t>(base) % kPixelBytes == 0 && stride % kPixelBytes == 0 &&
           stride != PTRDIFF_MIN && magnitude / kPixelBytes >= width;
}

int Check(const void* src, std::ptrdiff_t srcStride, int width, int height, int factor, const void* dst,
          std::ptrdiff_t dstStride, const bmx_options* options) {
    if (options &&
        (options->size < offsetof(bmx_options, threads) + sizeof(options->threads) || options->threads < 0))
        return BMX_ERROR_OPTIONS;
    if (!src || !dst) return BMX_ERROR_NULL_POINTER;
    if (factor != 2 && factor != 3) return BMX_ERROR_FACTOR;
    if (width < 2 || height < 2) return BMX_ERROR_SOURCE_TOO_SMALL;

    std::ptrdiff_t resultWidth = 0, resultHeight = 0;
    if (__builtin_mul_overflow(std::ptrdiff_t{width}, factor, &resultWidth) ||
        __builtin_mul_overflow(std::ptrdiff_t{height}, factor, &resultHeight) ||
        resultWidth > PTRDIFF_MAX / kPixelBytes)
        return BMX_ERROR_SIZE_OVERFLOW;
    if (!LaidOut(src, srcStride, width) || !LaidOut(dst, dstStride, resultWidth)) return BMX_ERROR_LAYOUT;

    ByteSpan source{}, result{};
    if (!SpanOf(src, srcStride, width, height, source) ||
        !SpanOf(dst, dstStride, resultWidth, resultHeight, result))
        return BMX_ERROR_SIZE_OVERFLOW;
    if (source.first < result.end && result.first < source.end) return BMX_ERROR_OVERLAP;
    return BMX_OK;
}

}  // namespace

extern "C" {

int bmx_expand(const void* src, ptrdiff_t src_stride, int width, int height, int factor, void* dst,
               ptrdiff_t dst_stride) {
    return bmx_expand_ex(src, src_stride, width, height, factor, dst, dst_stride, nullptr);
}

int bmx_expand_ex(const void* src, ptrdiff_t src_stride, int width, int height, int factor, void* dst,
                  ptrdiff_t dst_stride, const bmx_options* options) {
    if (const int code = Check(src, src_stride, width, height, factor, dst, dst_stride, options);
        code != BMX_OK)
        return code;
    // The engine counts rows against its strides: row y at row 0 minus y strides.
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto f = static_cast<std::size_t>(factor);
    const RasterFrame frame{static_cast<std::uint8_t*>(dst),
                            -dst_stride,
                            static_cast<const std::uint8_t*>(src),
                            -src_stride,
                            w,
                            h,
                            w * f,
                            h * f};
    try {
        EnlargeFrame(frame, factor, options ? static_cast<unsigned>(options->threads) : 0);
    } catch (const std::bad_alloc&) {
        return BMX_ERROR_MEMORY;
    } catch (...) {
        // The checks above leave the engine nothing to refuse.
        return BMX_ERROR_MEMORY;
    }
    return BMX_OK;
}

const char* bmx_error_text(int code) {
    switch (code) {
        case BMX_OK: return "Success";
        case BMX_ERROR_SOURCE_TOO_SMALL: return engine_msg::SourceTooSmall;
        case BMX_ERROR_FACTOR: return engine_msg::UnsupportedFactor;
        case BMX_ERROR_NULL_POINTER: return "A source or result pointer is null";
        case BMX_ERROR_LAYOUT:
            return "A stride is not a multiple of 4 bytes at least 4 times the width, or a pointer is not "
                   "4-byte "
                   "aligned";
        case BMX_ERROR_OVERLAP: return "The source and the result share bytes";
        case BMX_ERROR_SIZE_OVERFLOW: return "The result is too large to address";
        case BMX_ERROR_MEMORY: return "Out of memory";
        case BMX_ERROR_OPTIONS: return "The options' size is too small or their thread count is negative";
        default: return "Unknown result code";
    }
}

const char* bmx_version(void) { return BMX_VERSION; }

const char* bmx_instruction_set(void) { return EngineIsaName(ActiveEngineIsa()); }

}  // extern "C"
