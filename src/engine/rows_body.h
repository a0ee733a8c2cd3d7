#pragma once
// The row kernels' loops, written once over an instruction set's operations,
// in an anonymous namespace (rows_prelude.h).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "exact_halves.h"
#include "pixel_word.h"
#include "row_blends.h"
#include "row_kernels.h"
#include "row_ops.h"
#include "rows_marks.h"
#include "rows_writers.h"

namespace {

//
// What an operations struct provides is in row_ops.h: the members every set
// has, and those its family's bodies ask for.
//
// A double-size kernel runs its widest operations first, then each narrower
// set on what is left, and returns the steps done; a triple-size kernel does
// every step with one set's operations, the last step shorter than a vector
// where the row ends off one. With stream set, a set whose
// operations stream (every x86 set) writes past the caches; the others store
// plainly.

// How far ahead of a double-size step its prefetch reaches, in pixels.
constexpr std::size_t kPrefetchAhead = 1024 / sizeof(TPixel);

template <class S, class... Narrower>
std::size_t Pair2(TPixel* even, TPixel* odd, const TPixel* top, const TPixel* bottom, std::size_t steps,
                  bool stream, std::size_t x = 0) {
    using V = typename S::V;
    x = WithWriters<S>(
        stream,
        [&](auto evenOut, auto oddOut) {
            for (; x + S::kLanes <= steps; x += S::kLanes) {
                const V t = S::Load(top + x), tn = S::Load(top + x + 1);
                const V b = S::Load(bottom + x), bn = S::Load(bottom + x + 1);
                // The lower source row comes from memory (the upper one was
                // the lower one a row ago): asked for a kilobyte ahead at
                // every step, also across the page boundaries where the
                // processor's own prefetching starts over. A narrow step
                // asks for a line it asked for before, which costs less
                // than testing whether it did. It may reach past the row:
                // a prefetch never faults.
                __builtin_prefetch(bottom + x + kPrefetchAhead);
                V lo, hi, down, centre;
                S::Interleave2(t, S::MeanDown(t, tn), lo, hi);
                evenOut.Put(lo);
                evenOut.Put(hi);
                S::Means4(t, tn, b, bn, down, centre);
                S::Interleave2(down, centre, lo, hi);
                oddOut.Put(lo);
                oddOut.Put(hi);
            }
            evenOut.Finish();
            oddOut.Finish();
            return x;
        },
        even + 2 * x, odd + 2 * x);
    if constexpr (sizeof...(Narrower) > 0)
        return Pair2<Narrower...>(even, odd, top, bottom, steps, stream, x);
    else
        return x;
}

template <class S, class... Narrower>
std::size_t Edge2(TPixel* a, TPixel* b, const TPixel* src, std::size_t steps, bool stream,
                  std::size_t x = 0) {
    using V = typename S::V;
    x = WithWriters<S>(
        stream,
        [&](auto aOut, auto bOut) {
            for (; x + S::kLanes <= steps; x += S::kLanes) {
                const V s = S::Load(src + x);
                V lo, hi;
                S::Interleave2(s, S::MeanDown(s, S::Load(src + x + 1)), lo, hi);
                aOut.Put(lo);
                aOut.Put(hi);
                bOut.Put(lo);
                bOut.Put(hi);
            }
            aOut.Finish();
            bOut.Finish();
            return x;
        },
        a + 2 * x, b + 2 * x);
    if constexpr (sizeof...(Narrower) > 0)
        return Edge2<Narrower...>(a, b, src, steps, stream, x);
    else
        return x;
}

// ------------------------------------------------------------ triple size
//
// A triple-size kernel stages a chunk of steps (as many as its marks hold),
// has their halves settled, and only then writes the chunk out; it ends the
// row with one step of the pixels left. The families (row_ops.h) differ in
// where the row of a block row's top source pixels is made, and in how they
// settle two-point halves, so each has its own bodies below, over the pieces
// they share; TripleSizeKernels, at the end, is the one place that picks
// them.

// The steps of a chunk from x: up to kChunk whole steps of kLanes, or
// (partial) one step of width pixels if it fits. Counted first, so that the
// chunk's loop tests once a step.
template <bool kPartial, unsigned kChunk, std::size_t kLanes>
[[gnu::always_inline]] inline unsigned StepsInChunk(std::size_t x, std::size_t width, std::size_t steps) {
    if constexpr (kPartial)
        return x + width <= steps ? 1 : 0;
    else
        return static_cast<unsigned>(std::min<std::size_t>(kChunk, (steps - x) / kLanes));
}

// The first count pixels of out[0], out[1], out[2] in a row from at on.
template <class S>
void StoreParts(TPixel* at, const typename S::V (&out)[3], unsigned count) {
    constexpr auto L = static_cast<unsigned>(S::kLanes);
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned left = count > k * L ? count - k * L : 0;
        S::StorePart(at + k * L, out[k], left < L ? left : L);
    }
}

// The pixels of a step from q on: a whole vector, or (partial) its first
// part pixels.
template <class S, bool kPartial>
[[gnu::always_inline]] inline typename S::V LoadStep(const TPixel* q, unsigned part) {
    if constexpr (kPartial)
        return S::LoadPart(q, part);
    else
        return S::Load(q);
}

// Where a chunk's kinds wait: kind k of step n at kind[k] + n lanes; at,
// where each kind starts, as the marks' Settle takes them.
template <class S, unsigned kKinds>
struct ChunkStage {
    using V = typename S::V;
    static constexpr unsigned kSteps = Marks<S, kKinds>::kSteps;
    ChunkStage() {
        for (unsigned k = 0; k < kKinds; ++k) at[k] = kind[k];
    }
    TPixel* Step(unsigned k, unsigned n) { return kind[k] + n * S::kLanes; }
    // A result row's vectors of step s: kinds first to first + 2 interleaved,
    // or the source pixels p and kinds first and first + 1.
    [[gnu::always_inline]] void Triples(unsigned s, unsigned first, V (&out)[3]) const {
        S::Interleave3(Load(first, s), Load(first + 1, s), Load(first + 2, s), out);
    }
    [[gnu::always_inline]] void Triples(V p, unsigned s, unsigned first, V (&out)[3]) const {
        S::Interleave3(p, Load(first, s), Load(first + 1, s), out);
    }
    alignas(64) TPixel kind[kKinds][kSteps * S::kLanes];
    TPixel* at[kKinds];

private:
    V Load(unsigned k, unsigned s) const { return S::Load(kind[k] + s * S::kLanes); }
};

// Stages B(x, y) as kind nearKind and B(y, x) as kind farKind of step n,
// from the byte pairs of x and y.
template <class S, class F, unsigned K>
[[gnu::always_inline]] inline void StageTwoPoints(const typename S::Pairs& pairs, F& fill, unsigned n,
                                                  unsigned nearKind, unsigned farKind,
                                                  ChunkStage<S, K>& stage) {
    StagePair<S>(S::template Twice<kNearWeight, kFarWeight>(pairs), fill, n, nearKind, stage.kind[nearKind]);
    StagePair<S>(S::template Twice<kFarWeight, kNearWeight>(pairs), fill, n, farKind, stage.kind[farKind]);
}

// Copy3 of the families that mark two-point halves (separate-copy,
// staged-copy): a chunk's two kinds staged, settled, then written out.
template <class S>
std::size_t Copy3(TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
    using V = typename S::V;
    constexpr std::size_t L = S::kLanes;
    std::size_t x = 0;
    auto run = [&](auto... outs) {
        ChunkStage<S, 2> stage;
        // Stages and settles a chunk from x: up to kSteps vector steps, or
        // (partial) one step of the part pixels left.
        auto stageChunk = [&](auto partial, unsigned part) {
            constexpr bool kPartial = decltype(partial)::value;
            const std::size_t x0 = x, width = kPartial ? part : L;
            Marks<S, 2> marks;
            typename Marks<S, 2>::Filler fill(marks);
            const unsigned count = StepsInChunk<kPartial, ChunkStage<S, 2>::kSteps, L>(x, width, steps);
            unsigned n = 0;
            for (; n < count; ++n, x += width) {
                const auto pairs = S::MakePairs(S::BlendInput(LoadStep<S, kPartial>(p + x, part)),
                                                S::BlendInput(LoadStep<S, kPartial>(p + x + 1, part)));
                fill.BeginStep(n);
                StageTwoPoints<S>(pairs, fill, n, 0, 1, stage);
                fill.EndStep(n, pairs, pairs);
            }
            fill.Done();
            marks.Settle(kCopyKinds, p, p, x0, stage.at);
            return n;
        };
        while (x + L <= steps) {
            const std::size_t x0 = x;
            const unsigned n = stageChunk(std::false_type{}, 0);
            for (unsigned s = 0; s < n; ++s) {
                V out[3];
                stage.Triples(S::Load(p + x0 + s * L), s, 0, out);
                for (const V& v : out) (outs.Put(v), ...);
            }
        }
        TPixel* const ends[] = {outs.Finish()...};
        if (x < steps) {
            const std::size_t x0 = x;
            const auto part = static_cast<unsigned>(steps - x);
            stageChunk(std::true_type{}, part);
            V out[3];
            stage.Triples(S::LoadPart(p + x0, part), 0, 0, out);
            for (TPixel* end : ends) StoreParts<S>(end, out, 3 * part);
        }
        return x;
    };
    return b ? WithWriters<S>(stream, run, a, b) : WithWriters<S>(stream, run, a);
}

// Copy3 of the direct-copy family: all halves here are two-point, settled
// as they are rounded, so nothing is staged, and the row ends with one step
// of the pixels left.
template <class S>
std::size_t Copy3Direct(TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
    using V = typename S::V;
    constexpr std::size_t L = S::kLanes;
    std::size_t x = 0;
    auto direct = [&](auto... outs) {
        const typename S::PairSettlement pairs;
        auto triple = [&pairs](V p0, V p1, V(&out)[3]) {
            pairs.Triples(p0, p1, S::MakePairs(p0, p1), pairs.Near(p0), out);
        };
        for (; x + L <= steps; x += L) {
            V out[3];
            triple(S::Load(p + x), S::Load(p + x + 1), out);
            for (const V& v : out) (outs.Put(v), ...);
        }
        TPixel* const ends[] = {outs.Finish()...};
        if (x < steps) {
            const auto part = static_cast<unsigned>(steps - x);
            V out[3];
            triple(S::LoadPart(p + x, part), S::LoadPart(p + x + 1, part), out);
            for (TPixel* end : ends) StoreParts<S>(end, out, 3 * part);
            x = steps;
        }
        return x;
    };
    return b ? WithWriters<S>(stream, direct, a + 3 * x, b + 3 * x)
             : WithWriters<S>(stream, direct, a + 3 * x);
}

// A block row's step at x: its source pixels as loaded (t, t' above, b, b'
// below) and the byte pairs its blends take.
template <class S>
struct BlockStep {
    typename S::V t, tn, b, bn;
    typename S::Pairs across, below, down;  // (t, t'), (b, b'), (t, b)
};
template <class S, bool kPartial>
[[gnu::always_inline]] inline BlockStep<S> LoadBlockStep(const TPixel* top, const TPixel* bottom,
                                                         std::size_t x, unsigned part) {
    using V = typename S::V;
    const V t = LoadStep<S, kPartial>(top + x, part), tn = LoadStep<S, kPartial>(top + x + 1, part);
    const V b = LoadStep<S, kPartial>(bottom + x, part), bn = LoadStep<S, kPartial>(bottom + x + 1, part);
    const V tIn = S::BlendInput(t), tnIn = S::BlendInput(tn), bIn = S::BlendInput(b),
            bnIn = S::BlendInput(bn);
    return {t, tn, b, bn, S::MakePairs(tIn, tnIn), S::MakePairs(bIn, bnIn), S::MakePairs(tIn, bIn)};
}

// The four-point kinds of kBlendKinds, in the order FourPoints gives them.
constexpr unsigned kFourPointKinds[4] = {1, 2, 4, 5};

// Stages a block row's chunk from x on, x moved past it: up to kSteps whole
// steps before limit, or (partial) one step of part pixels. Per step,
// twoPoints(fill, n, step) stages the family's two-point kinds (and makes
// what else the family makes of a step), then the four-point kinds are
// staged; the chunk's marks then settle. Returns the steps staged.
template <class S, bool kPartial, unsigned K, class TwoPoints>
[[gnu::always_inline]] inline unsigned StageBlockChunk(ChunkStage<S, K>& stage, const BlendKind (&kinds)[K],
                                                       const TPixel* top, const TPixel* bottom,
                                                       std::size_t& x, const std::size_t& limit,
                                                       unsigned part, TwoPoints&& twoPoints) {
    constexpr std::size_t L = S::kLanes;
    const std::size_t x0 = x, width = kPartial ? part : L;
    Marks<S, K> marks;
    typename Marks<S, K>::Filler fill(marks);
    const unsigned count = StepsInChunk<kPartial, ChunkStage<S, K>::kSteps, L>(x, width, limit);
    unsigned n = 0;
    for (; n < count; ++n, x += width) {
        const BlockStep<S> step = LoadBlockStep<S, kPartial>(top, bottom, x, part);
        fill.BeginStep(n);
        twoPoints(fill, n, step);
        auto stageFourPoint = [&](unsigned k, typename S::Num twice) __attribute__((always_inline)) {
            StageBlend<S>(twice, fill, n, kFourPointKinds[k], stage.kind[kFourPointKinds[k]]);
        };
        S::FourPoints(step.across, step.below, stageFourPoint);
        fill.EndStep(n, step.across, step.below);
    }
    fill.Done();
    marks.Settle(kinds, top, bottom, x0, stage.at);
    return n;
}

// The chunks stageChunk(partial, part) stages from x, written out step by
// step by writeStep(x0, s, first) (step s of the chunk from x0; first
// std::true_type for the rows' first step), while a whole step is left
// before limit.
template <std::size_t kLanes, class StageChunk, class WriteStep>
[[gnu::always_inline]] inline void WriteChunks(std::size_t& x, std::size_t limit, StageChunk& stageChunk,
                                               WriteStep& writeStep) {
    bool started = false;
    while (x + kLanes <= limit) {
        const std::size_t x0 = x;
        const unsigned n = stageChunk(std::false_type{}, 0);
        unsigned s = 0;
        if (!started) {
            writeStep(x0, s++, std::true_type{});
            started = true;
        }
        for (; s < n; ++s) writeStep(x0, s, std::false_type{});
    }
}

// Step s of a chunk's blended rows: kinds 0 to 2 to mid, 3 to 5 to low.
template <bool kFirst, class S, unsigned K, class MidOut, class LowOut>
[[gnu::always_inline]] inline void PutBlendedStep(const ChunkStage<S, K>& stage, unsigned s, MidOut& midOut,
                                                  LowOut& lowOut) {
    typename S::V out[3];
    stage.Triples(s, 0, out);
    PutThree<kFirst>(midOut, out);
    stage.Triples(s, 3, out);
    PutThree<kFirst>(lowOut, out);
}

// The blended rows of a row's last step, part pixels, staged as a chunk's
// step 0, from midEnd and lowEnd on.
template <class S, unsigned K>
[[gnu::always_inline]] inline void StoreBlendedTail(const ChunkStage<S, K>& stage, TPixel* midEnd,
                                                    TPixel* lowEnd, unsigned part) {
    typename S::V out[3];
    stage.Triples(0, 0, out);
    StoreParts<S>(midEnd, out, 3 * part);
    stage.Triples(0, 3, out);
    StoreParts<S>(lowEnd, out, 3 * part);
}

// The passes over a block row from x to limit, each written by the writers
// it is given. Inlined by force: as a call of its own, the writers it takes
// by value live in memory, and every vector written goes through them there.

// The two blended rows, every half marked, and where a writer is given, the
// row of top source pixels, whose two kinds are staged and settled with
// theirs (kinds 6 and 7): Blend3 of the separate-copy family, Blend3 and
// Rows3 of the staged-copy one.
template <class S, class MidOut, class LowOut, class... CopyOut>
[[gnu::always_inline]] inline std::size_t BlendedRows(const TPixel* top, const TPixel* bottom, std::size_t& x,
                                                      const std::size_t& limit, MidOut midOut, LowOut lowOut,
                                                      CopyOut... copyOut) {
    using V = typename S::V;
    constexpr bool kCopy = sizeof...(copyOut) > 0;
    ChunkStage<S, kCopy ? 8 : 6> stage;
    auto stageChunk = [&](auto partial, unsigned part) {
        return StageBlockChunk<S, decltype(partial)::value>(
            stage, BlockRowKinds<kCopy>(), top, bottom, x, limit,
            part, [&](auto& fill, unsigned n, const BlockStep<S>& step) __attribute__((always_inline)) {
                StageTwoPoints<S>(step.down, fill, n, 0, 3, stage);
                if constexpr (kCopy) StageTwoPoints<S>(step.across, fill, n, 6, 7, stage);
            });
    };
    auto writeStep = [&](std::size_t x0, unsigned s, auto first) {
        constexpr bool kFirst = decltype(first)::value;
        PutBlendedStep<kFirst>(stage, s, midOut, lowOut);
        if constexpr (kCopy) {
            V out[3];
            stage.Triples(S::Load(top + x0 + s * S::kLanes), s, 6, out);
            (PutThree<kFirst>(copyOut, out), ...);
        }
    };
    WriteChunks<S::kLanes>(x, limit, stageChunk, writeStep);
    TPixel* const midEnd = midOut.Finish();
    TPixel* const lowEnd = lowOut.Finish();
    [[maybe_unused]] TPixel* const copyEnd[] = {copyOut.Finish()..., nullptr};
    if (x < limit) {
        [[maybe_unused]] const std::size_t x0 = x;
        const auto part = static_cast<unsigned>(limit - x);
        stageChunk(std::true_type{}, part);
        if constexpr (kCopy) {
            V copyTail[3];
            stage.Triples(S::LoadPart(top + x0, part), 0, 6, copyTail);
            StoreBlendedTail(stage, midEnd, lowEnd, part);
            StoreParts<S>(copyEnd[0], copyTail, 3 * part);
        } else {
            StoreBlendedTail(stage, midEnd, lowEnd, part);
        }
    }
    return x;
}

// The two blended rows, two-point kinds settled as they are rounded, and
// where a writer is given, the row of top source pixels, written as its
// triples are made (Blend3 and Rows3 of the direct-copy family).
template <class S, class MidOut, class LowOut, class... CopyOut>
[[gnu::always_inline]] inline std::size_t DirectBlendedRows(const TPixel* top, const TPixel* bottom,
                                                            std::size_t& x, const std::size_t& limit,
                                                            MidOut midOut, LowOut lowOut,
                                                            CopyOut... copyOut) {
    using V = typename S::V;
    constexpr bool kCopy = sizeof...(copyOut) > 0;
    ChunkStage<S, 6> stage;
    const typename S::PairSettlement pairs;
    [[maybe_unused]] V copyTail[3]{};
    auto stageChunk = [&](auto partial, unsigned part) {
        constexpr bool kPartial = decltype(partial)::value;
        return StageBlockChunk<S, kPartial>(
            stage, kBlendKinds, top, bottom, x, limit,
            part, [&](auto&, unsigned n, const BlockStep<S>& step) __attribute__((always_inline)) {
                const V nearTop = pairs.Near(step.t);
                S::Store(stage.Step(0, n),
                         pairs.Blend(S::template Twice<kNearWeight, kFarWeight>(step.down), nearTop));
                S::Store(stage.Step(3, n), pairs.Blend(S::template Twice<kFarWeight, kNearWeight>(step.down),
                                                       pairs.Near(step.b)));
                if constexpr (kCopy) {
                    V out[3];
                    pairs.Triples(step.t, step.tn, step.across, nearTop, out);
                    if constexpr (kPartial)
                        for (unsigned k = 0; k < 3; ++k) copyTail[k] = out[k];
                    else
                        for (const V& v : out) (copyOut.Put(v), ...);
                }
            });
    };
    auto writeStep = [&](std::size_t, unsigned s, auto first) {
        PutBlendedStep<decltype(first)::value>(stage, s, midOut, lowOut);
    };
    WriteChunks<S::kLanes>(x, limit, stageChunk, writeStep);
    TPixel* const midEnd = midOut.Finish();
    TPixel* const lowEnd = lowOut.Finish();
    TPixel* const copyEnd[] = {copyOut.Finish()..., nullptr};
    if (x < limit) {
        const auto part = static_cast<unsigned>(limit - x);
        stageChunk(std::true_type{}, part);
        StoreBlendedTail(stage, midEnd, lowEnd, part);
        if constexpr (kCopy) StoreParts<S>(copyEnd[0], copyTail, 3 * part);
    }
    return x;
}

// Blend3 of the separate-copy family.
template <class S>
std::size_t Blend3(TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom, std::size_t steps,
                   bool stream) {
    std::size_t x = 0;
    auto run = [&](auto midOut, auto lowOut) __attribute__((always_inline)) {
        return BlendedRows<S>(top, bottom, x, steps, midOut, lowOut);
    };
    return WithWriters<S>(stream, run, mid, low);
}

// Blend3 and Rows3 of the staged-copy family: streamed rows brought to a
// vector boundary first where they can be (WithAlignedWriters).
template <class S>
std::size_t Blend3Aligned(TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                          std::size_t steps, bool stream) {
    std::size_t x = 0, limit = steps;
    auto run = [&](auto midOut, auto lowOut) __attribute__((always_inline)) {
        return BlendedRows<S>(top, bottom, x, limit, midOut, lowOut);
    };
    return WithAlignedWriters<S>(stream, run, x, limit, mid, low);
}
template <class S>
std::size_t Rows3Aligned(TPixel* copy, TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                         std::size_t steps, bool stream) {
    std::size_t x = 0, limit = steps;
    auto run = [&](auto midOut, auto lowOut, auto copyOut) __attribute__((always_inline)) {
        return BlendedRows<S>(top, bottom, x, limit, midOut, lowOut, copyOut);
    };
    return WithAlignedWriters<S>(stream, run, x, limit, mid, low, copy);
}

// Blend3 and Rows3 of the direct-copy family.
template <class S>
std::size_t Blend3Direct(TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom, std::size_t steps,
                         bool stream) {
    std::size_t x = 0;
    auto run = [&](auto midOut, auto lowOut) __attribute__((always_inline)) {
        return DirectBlendedRows<S>(top, bottom, x, steps, midOut, lowOut);
    };
    return WithWriters<S>(stream, run, mid, low);
}
template <class S>
std::size_t Rows3Direct(TPixel* copy, TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                        std::size_t steps, bool stream) {
    std::size_t x = 0;
    auto run = [&](auto midOut, auto lowOut, auto copyOut) __attribute__((always_inline)) {
        return DirectBlendedRows<S>(top, bottom, x, steps, midOut, lowOut, copyOut);
    };
    return WithWriters<S>(stream, run, mid, low, copy);
}

// Each family's triple-size kernels: the one place a family picks its bodies.
template <SeparateCopyOps S>
void TripleSizeKernels(RowKernels& k, SeparateCopyFamily) {
    k.copy3 = Copy3<S>;
    k.blend3 = Blend3<S>;
    k.rows3 = nullptr;  // the copied row in a pass of its own (Copy3)
}
template <StagedCopyOps S>
void TripleSizeKernels(RowKernels& k, StagedCopyFamily) {
    k.copy3 = Copy3<S>;
    k.blend3 = Blend3Aligned<S>;
    k.rows3 = Rows3Aligned<S>;
}
template <DirectCopyOps S>
void TripleSizeKernels(RowKernels& k, DirectCopyFamily) {
    k.copy3 = Copy3Direct<S>;
    k.blend3 = Blend3Direct<S>;
    k.rows3 = Rows3Direct<S>;
}

// Orders the writes that went past the caches before the result is used;
// without streaming stores there is nothing to order.
inline void FenceStreams() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// The double-size kernels finish a row with the narrower sets' operations;
// the triple-size ones end it with a short step of the widest set's own.
template <class S, class... Narrower>
requires RowOps<S> && StreamingOps<S> &&(... && (RowOps<Narrower> && StreamingOps<Narrower>)) RowKernels
    MakeRowKernels() {
    RowKernels k{[](TPixel* even, TPixel* odd, const TPixel* top, const TPixel* bottom, std::size_t steps,
                    bool stream) { return Pair2<S, Narrower...>(even, odd, top, bottom, steps, stream); },
                 [](TPixel* a, TPixel* b, const TPixel* src, std::size_t steps, bool stream) {
                     return Edge2<S, Narrower...>(a, b, src, steps, stream);
                 },
                 nullptr,
                 nullptr,
                 nullptr,
                 FenceStreams};
    TripleSizeKernels<S>(k, typename S::Family{});
    return k;
}

// A tier's table: the kernels of the set it extends, k, with its own
// triple-size kernels. Its double-size kernels would be the same code as
// those it extends, compiled again.
template <class S>
RowKernels WithTripleSizeKernels(RowKernels k) {
    TripleSizeKernels<S>(k, typename S::Family{});
    return k;
}

}  // namespace
