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
    kWords,     // words of bits (HalfWord), settled by SettleHalves
    kOwnWords,  // words of bits, settled by the set's own SettleMarks
    kList,      // the set's own list of marked bytes (TieList), settled by SettleList
};

struct OpsCapabilities {
    bool streams;       // a StreamOut that writes whole aligned lines past the caches
    bool settlesPairs;  // two-point halves settled as they are rounded (PairTable)
    Marking marks;
    bool sharesFourPointProducts = false;  // FourPoints: a step's four four-point blends made together
    bool stagesCopyRow = false;            // without settlesPairs: a block row's pass also stages and settles
                                           // the row of its top source pixels (SettleMarks<8>)
    bool scansWords = false;         // with marks as words: a block row records its words as they are made
                                     // and finds those with marks by one scan a chunk (NonzeroWords)
    bool marksOddPairsOnly = false;  // Round100<true>: the two-point kinds mark only the ties whose
                                     // byte is odd, the only ones that may round down
    bool wordWeights = false;        // Dot<wx, wy> takes weights up to 255, not only signed bytes
    bool clearsInputs = false;       // Round100 leaves a reserved byte as the inputs make it, so the loops
                                     // clear the inputs' reserved bytes first (ClearReserved)
    bool alignsBlockRows = false;    // with streams: a streamed block row whose result rows
                                     // lie alike across vector boundaries starts with a short step that
                                     // brings them to one, then streams whole vectors (StreamAligned)
};

// Every set: V (a vector of kLanes pixels), Load, Store, LoadPart and
// StorePart (a row's last step, shorter than a vector), MeanDown(a, b) and
// Means4(t, t', b, b', down, centre) with reserved bytes 0, Interleave2,
// Interleave3; and for the blends Pairs MakePairs(x, y) (byte pairs of two
// vectors), Num Dot<wx, wy>(pairs) (wx x + wy y per channel, 16-bit,
// unsigned) and Add.
template <class S>
concept RowOps = requires(const RowPixel* in, RowPixel* out, typename S::V v, typename S::V& ref,
                          typename S::V* three, typename S::Pairs pairs, typename S::Num num) {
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
    { S::template Dot<1, 1>(pairs) } -> std::same_as<typename S::Num>;
    { S::Add(num, num) } -> std::same_as<typename S::Num>;
};

// StreamOut(row start): Put(v) writes the next vector, Start(v) and Next(v)
// the row's first and every later one, Finish() stores what is left and
// returns where the row goes on.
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

// V Round100(twice, ties): from twice a numerator, the numerator over 100
// rounded half up, reserved bytes 0 (given inputs whose reserved bytes are
// 0, for a set that clearsInputs), bytes on exact halves marked in the word
// ties as SettleHalves reads it (per 16-bit lane where kPerHalfMarks).
template <class S>
concept WordMarkingOps = requires(typename S::Num num, HalfWord& ties) {
    { S::Round100(num, ties) } -> std::same_as<typename S::V>;
    { S::kPerHalfMarks } -> std::convertible_to<bool>;
};

// Words settled by the set: SettleMarks<kinds>, as SettleHalves is called.
template <class S>
concept OwnSettlingOps = WordMarkingOps<S> &&
    requires(const HalfWord* words, std::uint64_t which, const BlendKind* kinds, const RowPixel* row,
             std::size_t x0, RowPixel* const* stage) {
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

// FourPoints(across, below, twice): twice the numerators of the four-point
// kinds 1, 2, 4 and 5 of a block row from the byte pairs of the upper (t, t')
// and the lower (b, b') source pixels.
template <class S>
concept FourPointOps = requires(typename S::Pairs pairs, typename S::Num (&twice)[4]) {
    S::FourPoints(pairs, pairs, twice);
};

// NonzeroWords(words): of a chunk's 64 mark words, those that hold marks,
// bit w for word w.
template <class S>
concept WordScanningOps = requires(const HalfWord* words) {
    { S::NonzeroWords(words) } -> std::convertible_to<std::uint64_t>;
};

// Round100<true>(twice, ties): as Round100, with only the ties whose byte
// is odd marked.
template <class S>
concept OddPairMarkingOps = requires(typename S::Num num, HalfWord& ties) {
    { S::template Round100<true>(num, ties) } -> std::same_as<typename S::V>;
};

// ClearReserved(v): v with its reserved bytes 0.
template <class S>
concept InputClearingOps = requires(typename S::V v) {
    { S::ClearReserved(v) } -> std::same_as<typename S::V>;
};

// A set with every member its capabilities call for.
// clang-format off
template <class S>
concept CapableRowOps =
    RowOps<S> &&
    (!S::kCan.streams || StreamingOps<S>) &&
    (!S::kCan.settlesPairs || PairSettlingOps<S>) &&
    (S::kCan.marks != Marking::kWords || WordMarkingOps<S>) &&
    (S::kCan.marks != Marking::kOwnWords || OwnSettlingOps<S>) &&
    (S::kCan.marks != Marking::kList || ListMarkingOps<S>) &&
    (!S::kCan.sharesFourPointProducts || FourPointOps<S>) &&
    (!S::kCan.scansWords || WordScanningOps<S>) &&
    (!S::kCan.marksOddPairsOnly || OddPairMarkingOps<S>) &&
    (!S::kCan.clearsInputs || (InputClearingOps<S> && !S::kCan.settlesPairs)) &&
    (!S::kCan.alignsBlockRows || (AlignedStreamingOps<S> && S::kCan.streams));
// clang-format on
