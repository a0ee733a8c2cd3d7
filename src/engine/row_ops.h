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

// How a set keeps the marks of a chunk's exact halves.
enum class Marking {
    kWords,  // words of bits (HalfWord), settled by the set's SettleMarks
    kList,   // the set's own list of marked bytes (TieList), settled by its SettleList
};

struct OpsCapabilities {
    bool settlesPairs;  // two-point halves settled as they are rounded (PairTable)
    Marking marks;
    bool stagesCopyRow = false;    // without settlesPairs: a block row's pass also stages and settles
                                   // the row of its top source pixels (SettleMarks<8>)
    bool scansWords = false;       // with marks as words: a block row records its words as they are made
                                   // and finds those with marks by one scan a chunk (NonzeroWords)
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
concept RowOps = requires(const RowPixel* in, RowPixel* out, typename S::V v, typename S::V& ref,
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
concept StreamingOps = requires(RowPixel* out, typename S::V v, typename S::StreamOut writer) {
    requires std::constructible_from<typename S::StreamOut, RowPixel*>;
    writer.Put(v);
    writer.Start(v);
    writer.Next(v);
    { writer.Finish() } -> std::same_as<RowPixel*>;
};

// StreamAligned(out, v): v written past the caches at out, on a vector boundary.
template <class S>
concept AlignedStreamingOps = requires(RowPixel* out, typename S::V v) {
    S::StreamAligned(out, v);
};

// V Round100<kTwoPoint>(twice, ties): from twice a numerator, the
// numerator over 100 rounded half up, reserved bytes 0, bytes on exact halves
// marked in the word ties (a two-point kind's may leave out those the
// reference never rounds down); SettleMarks<kinds, steps per word> settles a
// chunk's words.
template <class S>
concept WordMarkingOps = requires(typename S::Num num, HalfWord& ties, const HalfWord* words,
                                  std::uint64_t which, const BlendKind* kinds, const RowPixel* row,
                                  std::size_t x0, RowPixel* const* stage) {
    { S::template Round100<false>(num, ties) } -> std::same_as<typename S::V>;
    { S::template Round100<true>(num, ties) } -> std::same_as<typename S::V>;
    S::template SettleMarks<2>(words, which, kinds, row, row, x0, stage);
    S::template SettleMarks<6>(words, which, kinds, row, row, x0, stage);
};

// A TieList<kinds> of a chunk's marks, filled through its Filler: Mark takes
// the HalfMask pair of Round100(num, lo, hi), EndStep the step's byte pairs;
// SettleList settles a chunk's list.
template <class S, unsigned kKinds>
concept TieListOf = requires(typename S::template TieList<kKinds>& list, typename S::HalfMask mask,
                             typename S::Pairs pairs, const BlendKind* kinds, RowPixel* stage) {
    { S::template TieList<kKinds>::kSteps } -> std::convertible_to<unsigned>;
    typename S::template TieList<kKinds>::Filler;
    requires requires(typename S::template TieList<kKinds>::Filler filler) {
        requires std::constructible_from < typename S::template TieList<kKinds>::Filler,
        typename S::template TieList<kKinds>& > ;
        filler.Mark(mask, mask, 0u);
        filler.EndStep(0u, pairs, pairs);
        filler.Done();
    };
    S::SettleList(list, kinds, stage);
};
// Kept by hand: the formatter runs a concept's conditions together.
// clang-format off
template <class S>
concept ListMarkingOps =
    requires(typename S::Num num, typename S::HalfMask& mask) {
        { S::Round100(num, mask, mask) } -> std::same_as<typename S::V>;
    } &&
    TieListOf<S, 2> && TieListOf<S, 6>;
// clang-format on

// PairTable LoadPairTable(), LookUpNear(table, near inputs) (the table's
// byte per input) and Round100Settled(twice, looked-up bytes).
template <class S>
concept PairSettlingOps = requires(typename S::PairTable table, typename S::V v, typename S::Num num) {
    { S::LoadPairTable() } -> std::same_as<typename S::PairTable>;
    { S::LookUpNear(table, v) } -> std::same_as<typename S::V>;
    { S::Round100Settled(num, v) } -> std::same_as<typename S::V>;
};

// NonzeroWords(words): of a chunk's 64 mark words, those that hold marks,
// bit w for word w.
template <class S>
concept WordScanningOps = requires(const HalfWord* words) {
    { S::NonzeroWords(words) } -> std::convertible_to<std::uint64_t>;
};

// A set with every member its capabilities call for.
// clang-format off
template <class S>
concept CapableRowOps =
    RowOps<S> && StreamingOps<S> &&
    (!S::kCan.settlesPairs || PairSettlingOps<S>) &&
    (S::kCan.marks != Marking::kWords || WordMarkingOps<S>) &&
    (S::kCan.marks != Marking::kList || ListMarkingOps<S>) &&
    (!S::kCan.scansWords || WordScanningOps<S>) &&
    (!S::kCan.alignsBlockRows || AlignedStreamingOps<S>);
// clang-format on
