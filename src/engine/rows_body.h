// The row kernels' loops, written once over an instruction set's operations.
// Included by each rows_<isa>.cpp inside an anonymous namespace, after the
// operation structs of that set, so every instantiation stays local to a file
// built with that set's flags. No include guard on purpose.
//
// What an operations struct provides is in row_ops.h: the members every set
// has, and those of the capabilities it names in kCan, which alone decide
// the paths taken here.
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

// Whether a set settles two-point halves as it rounds them.
template <class S>
constexpr bool kSettlesPairs = S::kCan.settlesPairs;

// The triple p0, B(p0, p1), B(p1, p0) for a set that settles two-point
// halves as it rounds them, from the pairs of p0 and p1 and the table's
// bytes for p0 (which a caller may have looked up already).
template <class S>
[[gnu::always_inline]] inline void SettledTriple(const typename S::PairTable& table, typename S::V p0,
                                                 typename S::V p1, const typename S::Pairs& pairs,
                                                 typename S::V nearP0, typename S::V (&out)[3]) {
    S::Interleave3(
        p0, S::Round100Settled(S::template Twice<kNearWeight, kFarWeight>(pairs), nearP0),
        S::Round100Settled(S::template Twice<kFarWeight, kNearWeight>(pairs), S::LookUpNear(table, p1)), out);
}

// Copy3 for a set that settles two-point halves as it rounds them: all
// halves here are two-point, so nothing is staged, and the row ends with one
// step of the pixels left.
template <class S>
std::size_t Copy3Settled(TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
    using V = typename S::V;
    constexpr std::size_t L = S::kLanes;
    std::size_t x = 0;
    auto direct = [&](auto... outs) {
        const auto table = S::LoadPairTable();
        auto triple = [&table](V p0, V p1, V(&out)[3]) {
            SettledTriple<S>(table, p0, p1, S::MakePairs(p0, p1), S::LookUpNear(table, p0), out);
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

// The triple-size kernels run chunks of whole vector steps and end the row
// with one step of the pixels left: they do every step.
template <class S>
std::size_t Copy3(TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
    using V = typename S::V;
    constexpr std::size_t L = S::kLanes;
    if constexpr (kSettlesPairs<S>) {
        return Copy3Settled<S>(a, b, p, steps, stream);
    } else {
        std::size_t x = 0;
        auto run = [&](auto... outs) {
            constexpr unsigned C = Marks<S, 2>::kSteps;
            alignas(64) TPixel staged[2][C * L];
            TPixel* const fwd = staged[0];
            TPixel* const back = staged[1];
            TPixel* const stage[2] = {fwd, back};
            // Stages and settles a chunk from x: up to C vector steps, or (part)
            // one step of the part pixels left.
            auto stageChunk = [&](auto partial, unsigned part) {
                constexpr bool kPartial = decltype(partial)::value;
                auto load = [part](const TPixel* q) { return LoadStep<S, kPartial>(q, part); };
                const std::size_t x0 = x, width = kPartial ? part : L;
                Marks<S, 2> marks;
                typename Marks<S, 2>::Filler fill(marks);
                const unsigned count = StepsInChunk<kPartial, C, L>(x, width, steps);
                unsigned n = 0;
                for (; n < count; ++n, x += width) {
                    const auto pairs =
                        S::MakePairs(S::BlendInput(load(p + x)), S::BlendInput(load(p + x + 1)));
                    StagePair<S>(S::template Twice<kNearWeight, kFarWeight>(pairs), fill, n, 0, fwd);
                    StagePair<S>(S::template Twice<kFarWeight, kNearWeight>(pairs), fill, n, 1, back);
                    fill.EndStep(n, pairs, pairs);
                }
                fill.Done();
                marks.Settle(kCopyKinds, p, p, x0, stage);
                return n;
            };
            while (x + L <= steps) {
                const std::size_t x0 = x;
                const unsigned n = stageChunk(std::false_type{}, 0);
                for (unsigned s = 0; s < n; ++s) {
                    V out[3];
                    S::Interleave3(S::Load(p + x0 + s * L), S::Load(fwd + s * L), S::Load(back + s * L), out);
                    for (const V& v : out) (outs.Put(v), ...);
                }
            }
            TPixel* const ends[] = {outs.Finish()...};
            if (x < steps) {
                const std::size_t x0 = x;
                const auto part = static_cast<unsigned>(steps - x);
                stageChunk(std::true_type{}, part);
                V out[3];
                S::Interleave3(S::LoadPart(p + x0, part), S::Load(fwd), S::Load(back), out);
                for (TPixel* end : ends) StoreParts<S>(end, out, 3 * part);
            }
            return x;
        };
        return b ? WithWriters<S>(stream, run, a, b) : WithWriters<S>(stream, run, a);
    }
}

// Whether a set without a settlement of two-point halves as it rounds them
// stages the row of top source pixels with a block row's (Rows3), as two more
// kinds of a chunk.
template <class S>
constexpr bool kStagesCopyRow = !S::kCan.settlesPairs && S::kCan.stagesCopyRow;

// The four-point kinds of kBlendKinds, in the order FourPoints gives them.
constexpr unsigned kFourPointKinds[4] = {1, 2, 4, 5};

// The blended rows of a block row and, where copy is given (only for a set
// that settles two-point halves as it rounds them or stages the row of top
// source pixels), the row of the top source pixels too, in one pass.
template <class S>
std::size_t Blend3(TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom, std::size_t steps,
                   bool stream, TPixel* copy = nullptr) {
    using V = typename S::V;
    constexpr std::size_t L = S::kLanes;
    std::size_t x = 0;
    // Where run stops: steps, or the end of a short first step (see below).
    std::size_t limit = steps;
    // Inlined by force: as a call of its own, the writers it takes by value
    // live in memory, and every vector written goes through them there.
    auto run = [&](auto midOut, auto lowOut, auto... copyOut) __attribute__((always_inline)) {
        [[maybe_unused]] V copyTail[3]{};
        // The kinds of a chunk: the copied row's two staged where the set does so.
        constexpr bool kCopyStaged = kStagesCopyRow<S> && sizeof...(copyOut) > 0;
        constexpr unsigned K = kCopyStaged ? 8 : 6;
        constexpr unsigned C = Marks<S, K>::kSteps;
        alignas(64) TPixel staged[K][C * L];
        [[maybe_unused]] const auto table = [] {
            if constexpr (kSettlesPairs<S>)
                return S::LoadPairTable();
            else
                return 0;
        }();
        TPixel* stage[K];
        for (unsigned k = 0; k < K; ++k) stage[k] = staged[k];
        // As in Copy3.
        auto stageChunk = [&](auto partial, unsigned part) {
            constexpr bool kPartial = decltype(partial)::value;
            auto load = [part](const TPixel* q) { return LoadStep<S, kPartial>(q, part); };
            const std::size_t x0 = x, width = kPartial ? part : L;
            Marks<S, K> marks;
            typename Marks<S, K>::Filler fill(marks);
            const unsigned count = StepsInChunk<kPartial, C, L>(x, width, limit);
            unsigned n = 0;
            for (; n < count; ++n, x += width) {
                const V t = load(top + x), tn = load(top + x + 1);
                const V b = load(bottom + x), bn = load(bottom + x + 1);
                const V tIn = S::BlendInput(t), tnIn = S::BlendInput(tn), bIn = S::BlendInput(b),
                        bnIn = S::BlendInput(bn);
                const auto across = S::MakePairs(tIn, tnIn), below = S::MakePairs(bIn, bnIn),
                           down = S::MakePairs(tIn, bIn);
                fill.BeginStep(n);
                // The two-point kinds, settled at once where the set can.
                if constexpr (kSettlesPairs<S>) {
                    const V nearTop = S::LookUpNear(table, t);
                    S::Store(staged[0] + n * L,
                             S::Round100Settled(S::template Twice<kNearWeight, kFarWeight>(down), nearTop));
                    S::Store(staged[3] + n * L,
                             S::Round100Settled(S::template Twice<kFarWeight, kNearWeight>(down),
                                                S::LookUpNear(table, b)));
                    if constexpr (sizeof...(copyOut) > 0) {
                        V out[3];
                        SettledTriple<S>(table, t, tn, across, nearTop, out);
                        if constexpr (kPartial)
                            for (unsigned k = 0; k < 3; ++k) copyTail[k] = out[k];
                        else
                            for (const V& v : out) (copyOut.Put(v), ...);
                    }
                } else {
                    StagePair<S>(S::template Twice<kNearWeight, kFarWeight>(down), fill, n, 0, staged[0]);
                    StagePair<S>(S::template Twice<kFarWeight, kNearWeight>(down), fill, n, 3, staged[3]);
                    if constexpr (kCopyStaged) {
                        StagePair<S>(S::template Twice<kNearWeight, kFarWeight>(across), fill, n, 6,
                                     staged[6]);
                        StagePair<S>(S::template Twice<kFarWeight, kNearWeight>(across), fill, n, 7,
                                     staged[7]);
                    }
                }
                auto stageFourPoint = [&](unsigned k, typename S::Num twice) __attribute__((always_inline)) {
                    StageBlend<S>(twice, fill, n, kFourPointKinds[k], staged[kFourPointKinds[k]]);
                };
                S::FourPoints(across, below, stageFourPoint);
                fill.EndStep(n, across, below);
            }
            fill.Done();
            if constexpr (kCopyStaged)
                marks.Settle(kBlendCopyKinds, top, bottom, x0, stage);
            else
                marks.Settle(kBlendKinds, top, bottom, x0, stage);
            return n;
        };
        auto interleave = [&](unsigned s, unsigned first, V(&out)[3]) {
            S::Interleave3(S::Load(staged[first] + s * L), S::Load(staged[first + 1] + s * L),
                           S::Load(staged[first + 2] + s * L), out);
        };
        // The copied row's triples of step s of a chunk from x0 (part: its
        // first part pixels).
        [[maybe_unused]] auto copyTriple = [&](std::size_t x0, unsigned s, auto partial, unsigned part,
                                               V(&out)[3]) {
            S::Interleave3(LoadStep<S, decltype(partial)::value>(top + x0 + s * L, part),
                           S::Load(staged[6] + s * L), S::Load(staged[7] + s * L), out);
        };
        // Writes out step s of a chunk from x0; first: the rows' first step.
        auto writeStep = [&](std::size_t x0, unsigned s, auto first) {
            constexpr bool kFirst = decltype(first)::value;
            V out[3];
            interleave(s, 0, out);
            PutThree<kFirst>(midOut, out);
            interleave(s, 3, out);
            PutThree<kFirst>(lowOut, out);
            if constexpr (kCopyStaged) {
                copyTriple(x0, s, std::false_type{}, 0, out);
                (PutThree<kFirst>(copyOut, out), ...);
            }
        };
        bool started = false;
        while (x + L <= limit) {
            const std::size_t x0 = x;
            const unsigned n = stageChunk(std::false_type{}, 0);
            unsigned s = 0;
            if (!started) {
                writeStep(x0, s++, std::true_type{});
                started = true;
            }
            for (; s < n; ++s) writeStep(x0, s, std::false_type{});
        }
        TPixel* const midEnd = midOut.Finish();
        TPixel* const lowEnd = lowOut.Finish();
        TPixel* const copyEnd[] = {copyOut.Finish()..., nullptr};
        if (x < limit) {
            [[maybe_unused]] const std::size_t x0 = x;
            const auto part = static_cast<unsigned>(limit - x);
            stageChunk(std::true_type{}, part);
            if constexpr (kCopyStaged) copyTriple(x0, 0, std::true_type{}, part, copyTail);
            V out[3];
            interleave(0, 0, out);
            StoreParts<S>(midEnd, out, 3 * part);
            interleave(0, 3, out);
            StoreParts<S>(lowEnd, out, 3 * part);
            if constexpr (sizeof...(copyOut) > 0) StoreParts<S>(copyEnd[0], copyTail, 3 * part);
        }
        return x;
    };
    if constexpr (kAlignsBlockRows<S>) {
        // Streamed rows that lie alike across vector boundaries: a short
        // first step, written plainly, brings them to one, and the rest is
        // streamed in whole vectors that need no joining.
        const unsigned head = stream
                                  ? StepsToAlign<S>(mid + 3 * x, low + 3 * x, copy ? copy + 3 * x : nullptr)
                                  : static_cast<unsigned>(L);
        if (head < L && x + head + L <= steps) {
            auto aligned = [&](auto... rows) {
                if (head > 0) {
                    limit = x + head;
                    // Through WithWriters, whose plain instance exists
                    // anyway: run itself is inlined by force wherever called.
                    WithWriters<S>(false, run, rows + 3 * x...);
                    limit = steps;
                }
                return run(AlignedStreamOut<S>(rows + 3 * x)...);
            };
            if constexpr (kSettlesPairs<S> || kStagesCopyRow<S>) {
                if (copy) return aligned(mid, low, copy);
            }
            return aligned(mid, low);
        }
    }
    if constexpr (kSettlesPairs<S> || kStagesCopyRow<S>) {
        if (copy) return WithWriters<S>(stream, run, mid, low, copy);
    }
    return WithWriters<S>(stream, run, mid, low);
}

template <class S>
constexpr auto Rows3For() {
    using Rows3 = std::size_t (*)(TPixel*, TPixel*, TPixel*, const TPixel*, const TPixel*, std::size_t, bool);
    if constexpr (kSettlesPairs<S> || kStagesCopyRow<S>)
        return Rows3{[](TPixel* copy, TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                        std::size_t steps,
                        bool stream) { return Blend3<S>(mid, low, top, bottom, steps, stream, copy); }};
    else
        return Rows3{nullptr};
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
template <CapableRowOps S, CapableRowOps... Narrower>
RowKernels MakeRowKernels() {
    return {[](TPixel* even, TPixel* odd, const TPixel* top, const TPixel* bottom, std::size_t steps,
               bool stream) { return Pair2<S, Narrower...>(even, odd, top, bottom, steps, stream); },
            [](TPixel* a, TPixel* b, const TPixel* src, std::size_t steps, bool stream) {
                return Edge2<S, Narrower...>(a, b, src, steps, stream);
            },
            [](TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
                return Copy3<S>(a, b, p, steps, stream);
            },
            [](TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom, std::size_t steps,
               bool stream) { return Blend3<S>(mid, low, top, bottom, steps, stream); },
            Rows3For<S>(),
            FenceStreams};
}
