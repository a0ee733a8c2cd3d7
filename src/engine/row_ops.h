#pragma once
// What the row kernels' loops (rows_body.h) ask of an instruction set's
// operations struct, as concepts. A struct names the optional capabilities
// it has in kCan, and the loops take a path by kCan alone: a capability it
// names but whose members are missing or misspelled fails to compile instead
// of silently taking another path. Compile-time only, no code, so every
// kernel file takes it whatever its flags.
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "exact_halves.h"

struct OpsCapabilities {
    bool settlesPairs;             // two-point halves settled as they are rounded (PairTable)
    bool stagesCopyRow = false;    // without settlesPairs: a block row's pass also stages and settles
                                   // the row of its top source pixels (Marks<8>)
    bool alignsBlockRows = false;  // a streamed block row whose result rows lie alike across vector
                                   // boundaries starts with a short step that brings them to one, then
                                   // streams whole vectors (StreamAligned)
};

// Stands for the body's staging of a four-point kind in the concepts below.
struct FourPointStage {
    template <class Num>
    void operator()(unsigned, Num) const {}
};

// Every set: V (a vector of kLanes pixels), Load, Store, LoadPart and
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
    { S::kCan } -> std::convertible_to<OpsCapabilities>;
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
// (MarkWords, rows_marks.h, or a list of its own), made through a Filler:
// BeginStep(n), Stage<kTwoPoint>(twice, n, kind, at) (stores a kind over 100
// rounded half up at at, reserved bytes 0, and marks its ties), EndStep(n,
// pairs a, pairs b) and Done(); then Settle(kinds, row a, row b, x0, stages)
// lowers the bytes the reference rounds down. MarkWords asks of the set
// Round100<kTwoPoint>(twice, ties), SettleMarks<kinds, steps per word> and,
// where it scans its words, NonzeroWords.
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

// PairTable LoadPairTable(), LookUpNear(table, near inputs) (the table's
// byte per input) and Round100Settled(twice, looked-up bytes).
template <class S>
concept PairSettlingOps = requires(typename S::PairTable table, typename S::V v, typename S::Num num) {
    { S::LoadPairTable() } -> std::same_as<typename S::PairTable>;
    { S::LookUpNear(table, v) } -> std::same_as<typename S::V>;
    { S::Round100Settled(num, v) } -> std::same_as<typename S::V>;
};

// A set with every member its capabilities call for.
// clang-format off
template <class S>
concept CapableRowOps =
    RowOps<S> && StreamingOps<S> &&
    (!S::kCan.settlesPairs || PairSettlingOps<S>) &&
    ChunkMarksOf<S, 6> &&
    (S::kCan.settlesPairs || ChunkMarksOf<S, 2>) &&
    (!S::kCan.stagesCopyRow || ChunkMarksOf<S, 8>) &&
    (!S::kCan.alignsBlockRows || AlignedStreamingOps<S>);
// clang-format on
