#pragma once
// One enlargement as a stream of rows: the source is read, enlarged and
// written a band of block rows at a time, so the result is never whole in
// memory. Reading the next band, enlarging this one and writing the last one
// run at once, each on its own thread (the enlargement on the engine's pool).
// No Qt here.
#include <cstddef>
#include <functional>

#include "engine.h"
#include "row_source.h"

struct StreamHooks {
    // Just before and just after each band's enlargement: the stopwatch.
    std::function<void()> start, stop;
    // After each band has been read, with the warnings so far; throwing
    // stops the stream (--strict).
    std::function<void(const RowSource&)> read;
    // A band's result in bytes, about; 0: the job's own choice (tests make
    // bands small to cut small images into many).
    std::size_t bandResultBytes = 0;
};

// The enlargement of the source's rows by factor (2 or 3), checked as the
// whole-image job checks it: a source of fewer than two rows refused as
// the expanders' row requests refuse it, the rest with the engine's
// message, a result side past INT_MAX as "Out of system resources".
Enlargement StreamedEnlargement(const RowSource& source, int factor);

// Reads every row of `source`, enlarges it and gives the result's rows to
// `sink` top to bottom, then finishes it. The result's bytes are those of
// the whole-image job. Each band is spread over `threads` threads (0: the
// engine's default). The first failure of any stage stops all three and is
// thrown.
void StreamEnlargement(RowSource& source, const Enlargement& e, RowSink& sink, const StreamHooks& hooks = {},
                       unsigned threads = 0);

// The same for a sink that takes the result's rows bottom first (a BMP
// into a pipe): the source is read whole, then its bands are enlarged and
// written from the last to the first, each band's rows bottom first. Holds
// the source and one band, not the result.
void StreamEnlargementBottomUp(RowSource& source, const Enlargement& e, RowSink& bottomFirst,
                               const StreamHooks& hooks = {}, unsigned threads = 0);

// The rows as they are (factor 1), a band at a time.
void PassRows(RowSource& source, RowSink& sink, const StreamHooks& hooks = {});
