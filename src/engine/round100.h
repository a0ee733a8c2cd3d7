#pragma once
// Division by 100, rounded half up, as the vector kernels do it in 16-bit
// lanes without a divide: the constants, and the compiler's proof that they
// are exact over every numerator a blend can have (the derivation is in
// src/engine/README.md). Constants only, no code, so each kernel file,
// built with its own flags, can take them.
#include <cstdint>

namespace round100 {

// A blend's weights add up to at most one (exact_halves.h checks it), so a
// numerator in hundredths is at most 100 x 255.
inline constexpr std::uint32_t kMaxNumerator = 100 * 255;

// A kernel has twice the numerator n (the four-point weights are doubled to
// fit a byte multiply-add) and adds twice the half, kTwiceHalf; the high
// 16 bits of the product of 2 (n + 50) and kMagic, 2^22 / 100 rounded
// up, holds (n + 50) / 100 above its lowest kFractionBits bits, and those
// bits are all 0 exactly when n / 100 is an exact half.
inline constexpr std::uint32_t kTwiceHalf = 100;
inline constexpr std::uint32_t kMagic = (std::uint32_t{1} << 22) / 100 + 1;
inline constexpr int kFractionBits = 7;
inline constexpr std::uint32_t kFractionMask = (std::uint32_t{1} << kFractionBits) - 1;

// The ties of a pixel's four bytes (blue, green, red, reserved), read from
// the four 16-bit high halves of their products: each masked with
// kTieMask<odd>, packed to bytes, and compared with the bytes of kTieAt<odd>.
// A fraction is below 2^kFractionBits, so a reserved byte, masked to its
// fraction and compared with 255, never ties. odd: a colour byte keeps the
// quotient's lowest bit above its fraction and ties only where that is 1.
template <bool kOdd>
inline constexpr std::uint64_t kTieMask = [] {
    const std::uint64_t colour = kOdd ? kFractionMask | 1u << kFractionBits : kFractionMask;
    return colour | colour << 16 | colour << 32 | std::uint64_t{kFractionMask} << 48;
}();
template <bool kOdd>
inline constexpr std::uint32_t kTieAt = [] {
    const std::uint32_t colour = kOdd ? 1u << kFractionBits : 0;
    return colour | colour << 8 | colour << 16 | 0xFFu << 24;
}();
// Every masked lane fits a byte, so the pack keeps it as it is.
static_assert((kFractionMask | 1u << kFractionBits) <= 0xFF && kFractionMask < 0xFF);

// In 32-bit lanes, k + 1 from a four-point sum 100 k + 50, as (sum + 50)
// times kMagic over 2^22 (the high 16 bits of a 16-bit product shifted by
// kMagicShift - 16 more), or times kMagic32 over 2^kMagic32Shift.
inline constexpr int kMagicShift = 22;
inline constexpr int kMagic32Shift = 21;
inline constexpr std::uint32_t kMagic32 = (std::uint32_t{1} << kMagic32Shift) / 100 + 1;

consteval bool ExactOverEveryNumerator() {
    if (2 * kMaxNumerator + kTwiceHalf > 0xFFFF) return false;  // twice it fits a 16-bit lane
    for (std::uint32_t n = 0; n <= kMaxNumerator; ++n) {
        const std::uint32_t high = (2 * n + kTwiceHalf) * kMagic >> 16;
        if (high >> kFractionBits != (n + 50) / 100) return false;
        if (((high & kFractionMask) == 0) != (n % 100 == 50)) return false;
        if ((n + 50) * kMagic >> kMagicShift != (n + 50) / 100) return false;
        if ((n + 50) * kMagic32 >> kMagic32Shift != (n + 50) / 100) return false;
    }
    return true;
}
static_assert(ExactOverEveryNumerator());

}  // namespace round100
