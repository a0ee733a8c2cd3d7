#pragma once
// The blends written as an x87 unit computes them in long double: the
// readable definition that the engine's exact integer arithmetic is held
// against. x86 only.
#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>

#include <cmath>

namespace x87 {

inline constexpr long double Near = 0.66L, Far = 0.33L, Corner = 0.36L, Side = 0.23L, Opposite = 0.18L;

// Products and sums each rounded to a 64-bit significand; the integer
// conversion rounds to nearest, ties to even.
inline unsigned Blend2(unsigned near, unsigned far) {
    return static_cast<unsigned>(std::lrint(Near * near + Far * far));
}

inline unsigned Blend4(unsigned nearest, unsigned side1, unsigned side2, unsigned opposite) {
    long double v = Corner * nearest + Side * side1;
    v = v + Side * side2;
    v = v + Opposite * opposite;
    return static_cast<unsigned>(std::lrint(v));
}

// Extended precision and rounding to nearest, every exception masked, while
// it lives.
class ExtendedPrecision {
public:
    ExtendedPrecision() {
        _FPU_GETCW(saved_);
        fpu_control_t word = 0x037F;
        _FPU_SETCW(word);
    }
    ~ExtendedPrecision() { _FPU_SETCW(saved_); }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

private:
    fpu_control_t saved_ = 0;
};

}  // namespace x87
#endif
