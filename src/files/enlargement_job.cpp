#include "enlargement_job.h"

#include <climits>
#include <cstdint>

#include "engine.h"
#include "errors.h"

namespace {

// factor x side, refused as out of memory where no raster could hold it.
int ScaledSide(int side, int factor) {
    const std::int64_t scaled = static_cast<std::int64_t>(side) * factor;
    if (scaled > INT_MAX) throw BmxError(msg::OutOfResources);
    return static_cast<int>(scaled);
}

}  // namespace

void RunEnlargement(TBitmap& source, int factor, TBitmap& result, const EnlargementHooks& hooks, int runs,
                    unsigned threads) {
    const Enlargement e = Enlargement::Of(source, factor);
    result.SetSize(ScaledSide(source.Width(), factor), ScaledSide(source.Height(), factor));
    if (hooks.sized) hooks.sized();

    // The rows are found before the first reading.
    const RasterFrame frame = TakeRasterFrame(result, source);
    WarmUpExpanders();
    for (int i = 0; i < runs; ++i) {
        if (hooks.start) hooks.start();
        EnlargeFrame(e, frame, EngineOptions::Threads(threads));
        if (hooks.stop) hooks.stop();
    }
}
