#pragma once
// What the row kernels' loops (rows_body.h) ask of an instruction set's
// operations struct, as concepts. Every set names its family (Family, one of
// the tags below), and the family alone picks the triple-size bodies the set
// runs (TripleSizeKernels, rows_body.h); each family's concept lists what
// those bodies ask, so a member missing or misspelled fails to compile
// instead of silently taking another path. Compile-time only, no code, so
// every kernel file takes it whatever its flags.
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "exact_halves.h"

// The families. A family is the sets whose triple-size kernels make the row
// of a block row's top source pixels (the copied row: p, B(p, p'),
// B(p', p)) alike: in a pass of its own, staged with the block row's blends,
// or written directly as the block row's pass goes. That choice shapes
// every triple-size body (which kinds a chunk stages, which passes a row
// takes), so the family picks all of them.
//
// The copied row in a pass of its own (Copy3); a block row's pass makes its
// two blended rows alone. Every half, two-point ones too, is marked and
// settled a chunk at a time (AVX-512BW, NEON).
struct SeparateCopyFamily {};
// The copied row's two kinds staged, marked and settled with a block row's
// six in one pass (Marks<8>). A streamed block row whose result rows lie
// alike across vector boundaries starts with a short step that brings them
// to one, then streams whole vectors (StreamAligned). SSE2, AVX2.
struct StagedCopyFamily {};
// Two-point halves settled as they are rounded (PairSettlement), so the
// copied row is never staged: a block row's pass writes it directly as it
// goes, and only four-point halves are settled a chunk at a time (VBMI2).
struct DirectCopyFamily {};

// Stands for the body's staging of a four-point kind in the concepts below.
struct FourPointStage {
    template <class Num>
    void operator()(unsigned, Num) const {}
};

// Every set: its Family (above), V (a vector of kLanes pixels), Load, Store, LoadPart and
// StorePart (a row's last step, shorter than a vector), MeanDown(a, b) and
// Means4(t, t', b, b', down, centre) with reserved bytes 0, Interleave2,
// Interleave3, a StreamOut (below); and for the blends V BlendInput(v) (a
// source vector as the blends take it), Pairs MakePairs(x, y) (byte pairs of
// two vectors), Num Dot<wx, wy>(pairs) (wx x + wy y per channel, 16-bit,
// unsigned), Add, Twice<wx, wy>(pairs) (twice a two-point numerator, as
// Round100 takes it) and FourPoints(across, below, stage): stage(k, twice)
// for the four-point kinds 1, 2, 4 and 5 of a block row (k = 0 to 3), from
// the byte pairs of the upper (t, t') and the lower (b, b') source pixels.
template <class S>
concept RowOps = requires(const TPixel* in, TPixel* out, typename S::V v, typename S::V& ref,
                          typename S::V* three, typename S::Pairs pairs, typename S::Num num,
                          FourPointStage& stage) {
    { S::kLanes } -> std::convertible_to<std::size_t>;
    requires std::same_as<typename S::Family, SeparateCopyFamily> ||
        std::same_as<typename S::Family, StagedCopyFamily> ||
        std::same_as<typename S::Family, DirectCopyFamily>;
    { S::Load(in) } -> std::same_as<typename S::V>;
    S::Store(out, v);
    { S::LoadPart(in, 1u) } -> std::same_as<typename S::V>;
    S::StorePart(out, v, 1u);
    { S::MeanDown(v, v) } -> std::same_as<typename S::V>;
    S::Means4(v, v, v, v, ref, ref);
    S::Interleave2(v, v, ref, ref);
    S::Interleave3(v, v, v, three);
    { S::MakePairs(v, v) } -> std::same_as<typename S::Pairs>;
    { S::BlendInput(v) } -> std::same_as<typename S::V>;
    { S::template Dot<1, 1>(pairs) } -> std::same_as<typename S::Num>;
    { S::Add(num, num) } -> std::same_as<typename S::Num>;
    { S::template Twice<1, 1>(pairs) } -> std::same_as<typename S::Num>;
    S::FourPoints(pairs, pairs, stage);
};

// StreamOut(row start), the writer of a result too large for the caches:
// Put(v) writes the next vector, Start(v) and Next(v) the row's first and
// every later one, Finish() stores what is left and returns where the row
// goes on.
template <class S>
concept StreamingOps = requires(TPixel* out, typename S::V v, typename S::StreamOut writer) {
    requires std::constructible_from<typename S::StreamOut, TPixel*>;
    writer.Put(v);
    writer.Start(v);
    writer.Next(v);
    { writer.Finish() } -> std::same_as<TPixel*>;
};

// StreamAligned(out, v): v written past the caches at out, on a vector boundary.
template <class S>
concept AlignedStreamingOps = requires(TPixel* out, typename S::V v) {
    S::StreamAligned(out, v);
};

// Marks<kinds>: a chunk's marks of its exact halves as the set keeps them
// (MarkWords or ScannedMarkWords, rows_marks.h, or a list of its own), made
// through a Filler:
// BeginStep(n), Stage<kTwoPoint>(twice, n, kind, at) (stores a kind over 100
// rounded half up at at, reserved bytes 0, and marks its ties), EndStep(n,
// pairs a, pairs b) and Done(); then Settle(kinds, row a, row b, x0, stages)
// lowers the bytes the reference rounds down. Mark words ask of the set
// Round100<kTwoPoint>(twice, ties), SettleMarks<kinds, steps per word> and,
// scanned, NonzeroWords.
template <class S, unsigned kKinds>
concept ChunkMarksOf = requires(typename S::template Marks<kKinds>& marks,
                                typename S::template Marks<kKinds>::Filler& fill, typename S::Num num,
                                typename S::Pairs pairs, const BlendKind (&kinds)[kKinds], const TPixel* row,
                                TPixel* out, TPixel* const* stage) {
    { S::template Marks<kKinds>::kSteps } -> std::convertible_to<unsigned>;
    requires std::constructible_from < typename S::template Marks<kKinds>::Filler,
    typename S::template Marks<kKinds>& > ;
    fill.BeginStep(0u);
    fill.template Stage<false>(num, 0u, 0u, out);
    fill.EndStep(0u, pairs, pairs);
    fill.Done();
    marks.Settle(kinds, row, row, std::size_t{0}, stage);
};

// PairSettlement: the two-point halves settled as they are rounded, made
// once a row. Near(p) (the settlement's bytes for near inputs p),
// Blend(twice, near) (a two-point kind over 100, from the bytes of its near
// inputs) and Triples(p0, p1, pairs, near p0, out) (p0, B(p0, p1),
// B(p1, p0) interleaved).
template <class S>
concept PairSettlingOps = requires(const typename S::PairSettlement settle, typename S::V v,
                                   typename S::Pairs pairs, typename S::Num num, typename S::V (&three)[3]) {
    requires std::default_initializable<typename S::PairSettlement>;
    { settle.Near(v) } -> std::same_as<typename S::V>;
    { settle.Blend(num, v) } -> std::same_as<typename S::V>;
    settle.Triples(v, v, pairs, v, three);
};

// What each family's bodies ask of a set.
template <class S>
concept SeparateCopyOps = RowOps<S> && StreamingOps<S> &&
    std::same_as<typename S::Family, SeparateCopyFamily> && ChunkMarksOf<S, 2> && ChunkMarksOf<S, 6>;
template <class S>
concept StagedCopyOps = RowOps<S> && StreamingOps<S> && std::same_as<typename S::Family, StagedCopyFamily> &&
    ChunkMarksOf<S, 2> && ChunkMarksOf<S, 6> && ChunkMarksOf<S, 8> && AlignedStreamingOps<S>;
template <class S>
concept DirectCopyOps = RowOps<S> && StreamingOps<S> && std::same_as<typename S::Family, DirectCopyFamily> &&
    ChunkMarksOf<S, 6> && PairSettlingOps<S>;
