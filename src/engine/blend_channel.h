#pragma once
// One channel of the triple-size blends, as the reference kernels compute
// it: the numerator rounded half up, or on an exact half the x87 unit's
// rounding redone exactly (extended_blend.h). The tests hold the fast
// kernels' bytes against these; the kernels settle their halves from tables
// and lane arithmetic of their own (exact_halves.h).
#include <cstdint>

// 0.66 near + 0.33 far.
std::uint8_t ChannelBlend2(unsigned near, unsigned far);
// ((0.36 nearest + 0.23 side1) + 0.23 side2) + 0.18 opposite.
std::uint8_t ChannelBlend4(unsigned nearest, unsigned side1, unsigned side2, unsigned opposite);
