#pragma once
// One channel of the triple-size blends, as the reference computes it: the
// definition the fast kernels resolve their exact halves from.
#include <cstdint>

// 0.66 near + 0.33 far.
std::uint8_t ChannelBlend2(unsigned near, unsigned far);
// ((0.36 nearest + 0.23 side1) + 0.23 side2) + 0.18 opposite.
std::uint8_t ChannelBlend4(unsigned nearest, unsigned side1, unsigned side2, unsigned opposite);
