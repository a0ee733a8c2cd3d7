#pragma once
// A frame with the sizes of its enlargement, as the expanders walk it: the
// source is w by h, the result W by H, in wide counters.
#include <cstddef>

#include "engine.h"

struct SizedFrame : RasterFrame {
    std::size_t w, h;  // source
    std::size_t W, H;  // result

    SizedFrame(const RasterFrame& rows, const Enlargement& e)
        : RasterFrame(rows), w(e.w()), h(e.h()), W(e.W()), H(e.H()) {}
};

inline BlockRows AllBlockRows(const SizedFrame& f) { return {0, f.h - 1}; }
