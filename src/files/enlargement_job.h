#pragma once
// One enlargement of a raster, the same for every front end: the source is
// checked and the result sized before anything else changes, the kernels are
// warmed up, and only the enlargement itself lies between the stopwatch's
// readings. No Qt here.
#include <functional>

#include "imagefiles.h"

struct EnlargementHooks {
    // Once the result is sized and before the warm-up: from here on the
    // result will be enlarged into (the window clears its view of it here).
    std::function<void()> sized;
    // Just before and just after each enlargement: the stopwatch.
    std::function<void()> start, stop;
};

// Enlarges source by factor (2 or 3) into result, `runs` times, each run
// timed on its own. A factor, a source or a result size the engine cannot
// take is refused (BmxError, or "Out of system resources" where no raster
// could hold the result) before result or anything else changes; the result
// is sized in one step. Each run is spread over `threads` threads (0: the
// engine's default).
void RunEnlargement(TBitmap& source, int factor, TBitmap& result, const EnlargementHooks& hooks = {},
                    int runs = 1, unsigned threads = 0);
