// The repacking loops: plain ones, and SSSE3 ones that move 16 pixels at a
// time with byte shuffles (every x86-64 processor with AVX2 has SSSE3).
#include "pixel_repack.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool useVectors = false;

}  // namespace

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

// Pixels unpacked 16 at a time into three 16-byte stores; streamed stores
// need those aligned, so a streamed run first goes pixel by pixel (at most
// 15) up to a 16-byte boundary of out. Returns the pixels done.
[[gnu::target("ssse3")]] std::size_t UnpackSsse3(const std::uint32_t* in, std::uint8_t* out, std::size_t n,
                                                 bool stream) {
    std::size_t i = 0;
    if (stream) {
        const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(out) % 16;
        // Pixel k starts at out + 3k: 16-byte aligned where 3k = -misaligned
        // (mod 16), that is k = 5 * misaligned (mod 16), as 3 * 5 = -1.
        const std::size_t head = 5 * misaligned % 16;
        if (head >= n) return 0;
        UnpackRunScalar(in, out, head);
        i = head;
    }
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (; i + 16 <= n; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(in + i);
        // Four pixels' 12 bytes at the low end of each register.
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(from), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(from + 1), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(from + 2), pick);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(from + 3), pick);
        const __m128i o0 = _mm_or_si128(a, _mm_slli_si128(b, 12));
        const __m128i o1 = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8));
        const __m128i o2 = _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4));
        auto* to = reinterpret_cast<__m128i*>(out + 3 * i);
        if (stream) {
            _mm_stream_si128(to, o0);
            _mm_stream_si128(to + 1, o1);
            _mm_stream_si128(to + 2, o2);
        } else {
            _mm_storeu_si128(to, o0);
            _mm_storeu_si128(to + 1, o1);
            _mm_storeu_si128(to + 2, o2);
        }
    }
    return i;
}

}  // namespace

void ChooseRepackVectors(const char* libraryInstructionSet) {
    const bool capped = std::strcmp(libraryInstructionSet, "reference") == 0 ||
                        std::strcmp(libraryInstructionSet, "sse2") == 0;
    useVectors = !capped && __builtin_cpu_supports("ssse3");
}

void PackRun(const std::uint8_t* in, std::uint32_t* out, std::size_t n) {
    const std::size_t done = useVectors ? PackSsse3(in, out, n) : 0;
    PackRunScalar(in + 3 * done, out + done, n - done);
}

void UnpackRun(const std::uint32_t* in, std::uint8_t* out, std::size_t n, bool stream) {
    const std::size_t done = useVectors ? UnpackSsse3(in, out, n, stream) : 0;
    UnpackRunScalar(in + done, out + 3 * done, n - done);
}

void FinishStreaming() {
    if (useVectors) _mm_sfence();
}

#else

void ChooseRepackVectors(const char*) {}
void PackRun(const std::uint8_t* in, std::uint32_t* out, std::size_t n) { PackRunScalar(in, out, n); }
void UnpackRun(const std::uint32_t* in, std::uint8_t* out, std::size_t n, bool) { UnpackRunScalar(in, out, n); }
void FinishStreaming() {}

#endif

bool RepackUsesVectors() { return useVectors; }
