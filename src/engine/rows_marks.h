// The staging and marks of the triple-size kernels' chunks: the kinds of
// blend a chunk makes, the marks of its exact halves and their settlement.
// Included by rows_body.h inside the kernel files' anonymous namespace, so
// every instantiation stays local to a file built with one set's flags. No
// include guard on purpose.

// The blend kernels stage a chunk of vector steps, mark the bytes whose
// numerator lies on an exact half, settle those from the reference's
// products and sums, and only then write the chunk out, so each result byte
// is written once and no branch depends on where the halves fall.

// A chunk holds as many steps as the 64 mark words of SettleHalves allow,
// up to 16: 10 for the six kinds of a block row, 8 for the eight of a block
// row with its row of source pixels, 16 for the two of a row of source
// pixels (more where a word holds several steps, see HalfMarks).
template <unsigned kKinds>
constexpr unsigned kChunkSteps = 64 / kKinds < 16 ? 64 / kKinds : 16;

// A chunk's mark words, and which of them hold marks, noted as each word is
// made: a vector load of words just stored one by one would wait for those
// stores (a set that scans its words accepts that wait once a chunk, see
// NonzeroWords). Only the words noted are read, and word 63 (0 unless a
// chunk of eight kinds and eight steps fills it) when the walk has no words
// left, whatever it holds.
//
// kStepsPerWord > 1: a set whose steps mark fewer than 64 bytes (AVX2 32,
// SSE2 16) and that records its words (Record) packs that many
// steps into a word, step n in its part n % kStepsPerWord, so that a chunk
// of the same 64 words holds more steps: fewer chunks to settle, and fuller
// batches of four-point halves in each. To the walk, a word is then one step
// of kStepsPerWord times the set's lanes. The words start at 0, as a step
// fills only its part.
template <unsigned kKinds, unsigned kStepsPerWord = 1>
struct HalfMarks {
    static constexpr unsigned kSteps = kStepsPerWord == 1 ? kChunkSteps<kKinds> : 64 / kKinds * kStepsPerWord;
    static_assert((kSteps + kStepsPerWord - 1) / kStepsPerWord * kKinds <= 64);
    HalfMarks() {
        if constexpr (kStepsPerWord == 1)
            word[63] = 0;
        else
            std::fill(std::begin(word), std::end(word), HalfWord{0});
    }
    // Notes a chunk's marks. The bits of marked words stay in a register
    // until Done: kept in the marks themselves, every store of a vector
    // (which may alias anything) would send them through memory.
    class Filler {
    public:
        explicit Filler(HalfMarks& marks) : marks_(marks) {}
        void Note(HalfWord ties, unsigned n, unsigned kind) {
            BeginStep(n);
            Record(ties, n, kind);
            nonzero_ |= std::uint64_t{ties != 0} << (n / kStepsPerWord * kKinds + kind);
        }
        void Done() { marks_.nonzero = nonzero_; }
        // For a set that scans its words: each word (or part) as it is made,
        // after BeginStep(n); the set finds those with marks itself
        // (NonzeroWords). BeginStep finds the step's part of the words once
        // for all its kinds.
        void BeginStep(unsigned n) {
            if constexpr (kStepsPerWord > 1)
                part_ = reinterpret_cast<unsigned char*>(marks_.word) + kPartAt[n];
        }
        void Record(HalfWord ties, unsigned n, unsigned kind) {
            if constexpr (kStepsPerWord == 1) {
                marks_.word[n * kKinds + kind] = ties;
            } else {
                static_assert(std::endian::native == std::endian::little);
                std::memcpy(part_ + kind * sizeof(HalfWord), &ties, kPartBytes);
            }
        }

    private:
        static constexpr unsigned kPartBytes = sizeof(HalfWord) / kStepsPerWord;
        // Where step n's part of its words starts, in bytes: looked up, as
        // its arithmetic costs more than the load in a loop short of
        // registers.
        static constexpr std::array<unsigned, kSteps> kPartAt = [] {
            std::array<unsigned, kSteps> at{};
            for (unsigned n = 0; n < kSteps; ++n)
                at[n] =
                    n / kStepsPerWord * kKinds * unsigned{sizeof(HalfWord)} + n % kStepsPerWord * kPartBytes;
            return at;
        }();
        HalfMarks& marks_;
        unsigned char* part_ = nullptr;
        std::uint64_t nonzero_ = 0;
    };
    HalfWord word[64];
    std::uint64_t nonzero = 0;
};

// Steps per mark word in a block row's chunks: several for a set that scans
// its words (its Round100 marks one byte of a step per bit), one otherwise.
template <class S, unsigned kKinds>
constexpr unsigned kStepsPerWord = (S::kCan.scansWords && kKinds > 2 && S::kLanes * sizeof(RowPixel) < 64)
                                       ? 64 / (S::kLanes * sizeof(RowPixel))
                                       : 1;

// The marks a chunk keeps: the set's own list of marked bytes where it has
// one, or else the words above.
template <class S, unsigned kKinds, bool = S::kCan.marks == Marking::kList>
struct MarksFor {
    using type = HalfMarks<kKinds, kStepsPerWord<S, kKinds>>;
};
template <class S, unsigned kKinds>
struct MarksFor<S, kKinds, true> {
    using type = typename S::template TieList<kKinds>;
};
template <class S, unsigned kKinds>
using Marks = typename MarksFor<S, kKinds>::type;

// Blend kinds by their sources (0: row a at x, 1: row a at x + 1, 2: row b at
// x, 3: row b at x + 1), in the order of the reference's additions.
constexpr BlendKind TwoPoint(std::uint8_t near, std::uint8_t far) {
    return {{near, far, 0, 0}, {extended::kNear, extended::kFar, extended::kNone, extended::kNone}};
}
constexpr BlendKind FourPoint(std::uint8_t nearest, std::uint8_t side1, std::uint8_t side2,
                              std::uint8_t opposite) {
    return {{nearest, side1, side2, opposite},
            {extended::kCorner, extended::kSide, extended::kSide, extended::kOpposite}};
}
// Of the two side corners, the one in the upper row is added first.
constexpr BlendKind kCopyKinds[2] = {
    TwoPoint(0, 1),  // B(p, p')
    TwoPoint(1, 0),  // B(p', p)
};
constexpr BlendKind kBlendKinds[6] = {
    TwoPoint(0, 2),         // mid: B(t, b)
    FourPoint(0, 1, 2, 3),  // mid: F(t, t', b, b')
    FourPoint(1, 0, 3, 2),  // mid: F(t', t, b', b)
    TwoPoint(2, 0),         // low: B(b, t)
    FourPoint(2, 0, 3, 1),  // low: F(b, t, b', t')
    FourPoint(3, 1, 2, 0),  // low: F(b', t', b, t)
};
// Those of a block row and its row of top source pixels, staged together.
constexpr BlendKind kBlendCopyKinds[8] = {
    kBlendKinds[0], kBlendKinds[1], kBlendKinds[2], kBlendKinds[3],
    kBlendKinds[4], kBlendKinds[5], TwoPoint(0, 1),  // top: B(t, t')
    TwoPoint(1, 0),                                  // top: B(t', t)
};

// Whether a set records a block row's mark words as they are made and
// finds those with marks by one scan a chunk, instead of noting each word.
template <class S>
constexpr bool kScansWords = S::kCan.scansWords;

// Rounds one kind of blend of step n of a chunk into its stage.
// A list takes the marks of the two byte halves as the set makes them.
// Words take a two-point kind's marks as Round100<true> makes them (a set
// may leave out those the reference never rounds down). kRecord (a set that
// scans its words, in a block row): the word is only recorded.
template <class S, bool kTwoPoint = false, bool kRecord = false, class F>
[[gnu::always_inline]] inline void StageBlend(typename S::Num num, F& marks, unsigned n, unsigned kind,
                                              RowPixel* stage) {
    if constexpr (S::kCan.marks == Marking::kList) {
        typename S::HalfMask lo, hi;
        S::Store(stage + n * S::kLanes, S::Round100(num, lo, hi));
        marks.Mark(lo, hi, kind);
    } else {
        HalfWord ties;
        S::Store(stage + n * S::kLanes, S::template Round100<kTwoPoint>(num, ties));
        if constexpr (kRecord)
            marks.Record(ties, n, kind);
        else
            marks.Note(ties, n, kind);
    }
}

// StageBlend for a two-point kind.
template <class S, bool kRecord = false, class F>
[[gnu::always_inline]] inline void StagePair(typename S::Num num, F& marks, unsigned n, unsigned kind,
                                             RowPixel* stage) {
    StageBlend<S, true, kRecord>(num, marks, n, kind, stage);
}

// Ends step n of a chunk for marks that keep the step's byte pairs (a from
// row a, b from row b).
template <class S, class F, class P>
[[gnu::always_inline]] inline void EndStep(F& marks, unsigned n, const P& a, const P& b) {
    if constexpr (S::kCan.marks == Marking::kList) marks.EndStep(n, a, b);
}

// Settles the marks of a chunk by the set's own means. The stages are rows
// of one array, each kSteps vectors long.
template <class S, unsigned kKinds>
void SettleChunk(Marks<S, kKinds>& marks, const BlendKind (&kinds)[kKinds], const RowPixel* a,
                 const RowPixel* b, std::size_t x0, RowPixel* const* stage) {
    if constexpr (S::kCan.marks == Marking::kList) {
        static_assert(Marks<S, kKinds>::kSteps * S::kLanes * sizeof(RowPixel) == 1024);
        S::SettleList(marks, kinds, stage[0]);
    } else {
        S::template SettleMarks<kKinds, kStepsPerWord<S, kKinds>>(marks.word, marks.nonzero, kinds, a, b, x0,
                                                                  stage);
    }
}
