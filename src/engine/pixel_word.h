#pragma once
// The pixel word, the one type every part of the engine reads and writes.
#include <cstdint>

// Bits 0-7 blue, 8-15 green, 16-23 red, 24-31 a reserved byte.
using TPixel = std::uint32_t;
