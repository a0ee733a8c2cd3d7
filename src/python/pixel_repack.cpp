// The repacking loops: plain ones, and vector ones with byte shuffles where
// the library runs AVX2 or above: packing 4 pixels at a time (SSSE3, which
// every processor with AVX2 has), unpacking 32.
#include "pixel_repack.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

void PackRunScalar(const std::uint8_t* in, std::uint32_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, in += 3)
        out[i] = in[0] | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
}

void UnpackRunScalar(const std::uint32_t* in, std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    // Four pixels to three words, then the rest one by one.
    for (; i + 4 <= n; i += 4, out += 12) {
        const std::uint32_t p0 = in[i], p1 = in[i + 1], p2 = in[i + 2], p3 = in[i + 3];
        const std::uint32_t words[3] = {(p0 & 0xFFFFFFu) | p1 << 24, (p1 >> 8 & 0xFFFFu) | p2 << 16,
                                        (p2 >> 16 & 0xFFu) | p3 << 8};
        std::memcpy(out, words, 12);
    }
    for (; i < n; ++i, out += 3) {
        const std::uint32_t v = in[i];
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

#if defined(__x86_64__)

namespace {

bool useVectors = false;

// Pixels packed until fewer than 6 are left: each 16-byte load takes 5 pixels
// and a byte of the sixth.
[[gnu::target("ssse3")]] std::size_t PackSsse3(const std::uint8_t* in, std::uint32_t* out, std::size_t n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(bytes, spread));
    }
    return i;
}

// Pixels unpacked 32 at a time into three 32-byte stores; streamed stores
// need those aligned, so a streamed run first goes pixel by pixel (at most
// 31) up to a 32-byte boundary of out. Returns the pixels done.
[[gnu::target("avx2")]] std::size_t UnpackAvx2(const std::uint32_t* in, std::uint8_t* out, std::size_t n,
                                               bool stream) {
    std::size_t i = 0;
    if (stream) {
        const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(out) % 32;
        // Pixel k starts at out + 3k: 32-byte aligned where 3k = -misaligned
        // (mod 32), that is k = 21 * misaligned (mod 32), as 3 * 21 = -1.
        const std::size_t head = 21 * misaligned % 32;
        if (head >= n) return 0;
        UnpackRunScalar(in, out, head);
        i = head;
    }
    // Each 16-byte half: its four pixels' 12 bytes in its words 0 to 2.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Eight pixels' 24 bytes are then words 0, 1, 2, 4, 5, 6 of a register;
    // each 32-byte store takes eight words from two registers.
    const __m256i a0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0),
                  b0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
    const __m256i b1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0),
                  c1 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
    const __m256i c2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0),
                  d2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
    for (; i + 32 <= n; i += 32) {
        const auto* from = reinterpret_cast<const __m256i*>(in + i);
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(from), pick);
        const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(from + 1), pick);
        const __m256i c = _mm256_shuffle_epi8(_mm256_loadu_si256(from + 2), pick);
        const __m256i d = _mm256_shuffle_epi8(_mm256_loadu_si256(from + 3), pick);
        const __m256i o0 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, a0), _mm256_permutevar8x32_epi32(b, b0), 0xC0);
        const __m256i o1 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, b1), _mm256_permutevar8x32_epi32(c, c1), 0xF0);
        const __m256i o2 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, c2), _mm256_permutevar8x32_epi32(d, d2), 0xFC);
        auto* to = reinterpret_cast<__m256i*>(out + 3 * i);
        if (stream) {
            _mm256_stream_si256(to, o0);
            _mm256_stream_si256(to + 1, o1);
            _mm256_stream_si256(to + 2, o2);
        } else {
            _mm256_storeu_si256(to, o0);
            _mm256_storeu_si256(to + 1, o1);
            _mm256_storeu_si256(to + 2, o2);
        }
    }
    return i;
}

}  // namespace

void ChooseRepackVectors(const char* libraryInstructionSet) {
    const bool capped = std::strcmp(libraryInstructionSet, "reference") == 0 ||
                        std::strcmp(libraryInstructionSet, "sse2") == 0;
    useVectors = !capped && __builtin_cpu_supports("avx2");
}

void PackRun(const std::uint8_t* in, std::uint32_t* out, std::size_t n) {
    const std::size_t done = useVectors ? PackSsse3(in, out, n) : 0;
    PackRunScalar(in + 3 * done, out + done, n - done);
}

void UnpackRun(const std::uint32_t* in, std::uint8_t* out, std::size_t n, bool stream) {
    const std::size_t done = useVectors ? UnpackAvx2(in, out, n, stream) : 0;
    UnpackRunScalar(in + done, out + 3 * done, n - done);
}

void FinishStreaming() {
    if (useVectors) _mm_sfence();
}

#else

void ChooseRepackVectors(const char*) {}
void PackRun(const std::uint8_t* in, std::uint32_t* out, std::size_t n) { PackRunScalar(in, out, n); }
void UnpackRun(const std::uint32_t* in, std::uint8_t* out, std::size_t n, bool) {
    UnpackRunScalar(in, out, n);
}
void FinishStreaming() {}

#endif
