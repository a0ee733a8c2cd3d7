// The C entry points: the caller's layout checked and turned into the engine's
// frame, every exception turned into a result code.
#include "bitmap_expansion.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "engine.h"
#include "errors.h"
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

bool OptionsValid(const bmx_options* options) {
    return !options || (options->size >= offsetof(bmx_options, threads) + sizeof(options->threads) &&
                        options->threads >= 0 && static_cast<unsigned>(options->threads) <= kMostThreads);
}

// The engine's refusal as a result code.
int CodeOf(Refusal refusal) {
    switch (refusal) {
        case Refusal::kNone: return BMX_OK;
        case Refusal::kFactor: return BMX_ERROR_FACTOR;
        case Refusal::kSourceTooSmall: return BMX_ERROR_SOURCE_TOO_SMALL;
        case Refusal::kTooLarge: return BMX_ERROR_SIZE_OVERFLOW;
    }
    return BMX_ERROR_SIZE_OVERFLOW;
}

// The engine's check of the sizes, then the caller's layout: the strides,
// the alignment, and rows that stay clear of each other.
int Check(const void* src, std::ptrdiff_t srcStride, const void* dst, std::ptrdiff_t dstStride,
          const Enlargement& e) {
    if (const int code = CodeOf(e.refusal()); code != BMX_OK) return code;
    const auto w = static_cast<std::ptrdiff_t>(e.w()), h = static_cast<std::ptrdiff_t>(e.h());
    const auto resultWidth = static_cast<std::ptrdiff_t>(e.W()),
               resultHeight = static_cast<std::ptrdiff_t>(e.H());
    if (!LaidOut(src, srcStride, w) || !LaidOut(dst, dstStride, resultWidth)) return BMX_ERROR_LAYOUT;

    ByteSpan source{}, result{};
    if (!SpanOf(src, srcStride, w, h, source) || !SpanOf(dst, dstStride, resultWidth, resultHeight, result))
        return BMX_ERROR_SIZE_OVERFLOW;
    if (source.first < result.end && result.first < source.end) return BMX_ERROR_OVERLAP;
    return BMX_OK;
}

// A side the C interface takes as an int; negative ones are too small.
std::size_t Side(long long n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

}  // namespace

extern "C" {

int bmx_result_size(size_t width, size_t height, int factor, size_t* result_width, size_t* result_height) {
    // The other calls take sides as ints.
    if (width > INT_MAX || height > INT_MAX) return BMX_ERROR_SIZE_OVERFLOW;
    const Enlargement e = Enlargement::Of(width, height, factor);
    if (const int code = CodeOf(e.refusal()); code != BMX_OK) return code;
    if (result_width) *result_width = e.W();
    if (result_height) *result_height = e.H();
    return BMX_OK;
}

int bmx_expand(const void* src, ptrdiff_t src_stride, int width, int height, int factor, void* dst,
               ptrdiff_t dst_stride) {
    return bmx_expand_ex(src, src_stride, width, height, factor, dst, dst_stride, nullptr);
}

int bmx_expand_ex(const void* src, ptrdiff_t src_stride, int width, int height, int factor, void* dst,
                  ptrdiff_t dst_stride, const bmx_options* options) {
    if (!OptionsValid(options)) return BMX_ERROR_OPTIONS;
    if (!src || !dst) return BMX_ERROR_NULL_POINTER;
    const Enlargement e = Enlargement::Of(Side(width), Side(height), factor);
    if (const int code = Check(src, src_stride, dst, dst_stride, e); code != BMX_OK) return code;
    // The engine counts rows against its strides: row y at row 0 minus y strides.
    const RasterFrame frame{static_cast<std::uint8_t*>(dst), -dst_stride,
                            static_cast<const std::uint8_t*>(src), -src_stride};
    try {
        EnlargeFrame(e, frame,
                     EngineOptions::Threads(options ? static_cast<unsigned>(options->threads) : 0u));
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
        case BMX_ERROR_SIZE_OVERFLOW: return engine_msg::ResultTooLarge;
        case BMX_ERROR_MEMORY: return "Out of memory";
        case BMX_ERROR_OPTIONS:
            static_assert(kMostThreads == 4096, "the text below names the most threads");
            return "The options' size is too small, or their thread count is not from 0 (the default) to "
                   "4096";
        default: return "Unknown result code";
    }
}

const char* bmx_version(void) { return BMX_VERSION; }

const char* bmx_instruction_set(void) { return EngineIsaName(ActiveEngineIsa()); }

}  // extern "C"
