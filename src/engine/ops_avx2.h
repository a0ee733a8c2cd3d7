// AVX2 operations for the row kernels' loops (rows_body.h): 8 pixels per
// vector. Included inside an anonymous namespace by the kernel files built
// with AVX2 or more. No include guard on purpose.

struct Avx2Ops {
    using V = __m256i;
    static constexpr std::size_t kLanes = 8;

    static V Load(const RowPixel* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(RowPixel* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    // The first count pixels alone (the rest of the vector 0).
    static V Lanes(unsigned count) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                                  _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static V LoadPart(const RowPixel* p, unsigned count) {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), Lanes(count));
    }
    static void StorePart(RowPixel* p, V v, unsigned count) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), Lanes(count), v);
    }

    // Writes a row's vectors as whole aligned 32-byte pieces that bypass the
    // caches (two of them fill a line). A row start a pixels past a 32-byte
    // boundary gets its first vector by a plain store; after that each store
    // joins the last a pixels of one vector with the first 8 - a of the next,
    // and Finish stores the last a pixels plainly.
    class StreamOut {
    public:
        explicit StreamOut(RowPixel* at)
            : next_(at), offset_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) / 4 % 8)) {
            const V lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const V a = _mm256_set1_epi32(static_cast<int>(offset_));
            turn_ = _mm256_and_si256(_mm256_sub_epi32(lane, a), _mm256_set1_epi32(7));
            carried_ = _mm256_cmpgt_epi32(a, lane);
        }
        void Put(V v) {
            if (offset_ == 0) {
                _mm256_stream_si256(reinterpret_cast<V*>(next_), v);
                next_ += 8;
                return;
            }
            // v turned so that its first 8 - a pixels lie in lanes a to 7 and
            // its last a pixels in lanes 0 to a - 1, ready for the next store.
            const V turned = _mm256_permutevar8x32_epi32(v, turn_);
            if (started_) {
                _mm256_stream_si256(reinterpret_cast<V*>(next_),
                                    _mm256_blendv_epi8(turned, carry_, carried_));
                next_ += 8;
            } else {
                Store(next_, v);
                next_ += 8 - offset_;
                started_ = true;
            }
            carry_ = turned;
        }
        // The store starts at the boundary: one reaching back into the piece
        // just streamed would wait for it. Returns where the row's next pixel
        // goes.
        RowPixel* Finish() {
            if (!started_) return next_;
            _mm256_maskstore_epi32(reinterpret_cast<int*>(next_), carried_, carry_);
            return next_ + offset_;
        }

    private:
        RowPixel* next_;
        unsigned offset_;
        bool started_ = false;
        V turn_, carried_, carry_ = _mm256_setzero_si256();
    };

    static V Colour(V v) { return _mm256_and_si256(v, _mm256_set1_epi32(0x00FFFFFF)); }
    static V One() { return _mm256_set1_epi8(1); }

    // Per byte (a + b) >> 1: the rounding-up average less the odd bit.
    static V MeanDown(V a, V b) {
        return Colour(
            _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), One())));
    }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V p = _mm256_avg_epu8(t, b), q = _mm256_avg_epu8(tn, bn);
        const V oddV = _mm256_and_si256(_mm256_xor_si256(t, b), One());
        down = Colour(_mm256_sub_epi8(p, oddV));
        const V over =
            _mm256_and_si256(_mm256_and_si256(oddV, _mm256_xor_si256(tn, bn)), _mm256_xor_si256(p, q));
        centre = Colour(_mm256_sub_epi8(_mm256_avg_epu8(p, q), over));
    }

    // a0 b0 a1 b1 ... over the whole vector, into two vectors.
    static void Interleave2(V a, V b, V& lo, V& hi) {
        const V l = _mm256_unpacklo_epi32(a, b), h = _mm256_unpackhi_epi32(a, b);
        lo = _mm256_permute2x128_si256(l, h, 0x20);
        hi = _mm256_permute2x128_si256(l, h, 0x31);
    }

    // a0 b0 c0 a1 b1 c1 ... into three vectors. Element i of a goes to lane
    // 3i mod 8; 3 is its own inverse modulo 8, so one permutation per input
    // puts each element in its lane and blends pick (place 8k + l takes b
    // when it is 1 modulo 3 and c when it is 2).
    static void Interleave3(V a, V b, V c, V out[3]) {
        const V pa = _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        const V pb = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
        const V pc = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
        out[0] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x92), pc, 0x24);
        out[1] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x24), pc, 0x49);
        out[2] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x49), pc, 0x92);
    }

    struct Pairs {
        V lo, hi;
    };
    struct Num {
        V lo, hi;
    };
    static Pairs MakePairs(V x, V y) { return {_mm256_unpacklo_epi8(x, y), _mm256_unpackhi_epi8(x, y)}; }
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        const V w = _mm256_set1_epi16(static_cast<short>(wy << 8 | wx));
        return {_mm256_maddubs_epi16(p.lo, w), _mm256_maddubs_epi16(p.hi, w)};
    }
    static Num Add(Num a, Num b) { return {_mm256_add_epi16(a.lo, b.lo), _mm256_add_epi16(a.hi, b.hi)}; }

    // (n + 50) / 100 from twice n, as 2 (n + 50) times 41,944 (2^22 / 100
    // rounded up) over 2^23, exact for every numerator here (at most 25,500). Seven bits lie
    // between the quotient and the product's low half, and they are all 0
    // exactly on halves: with n + 50 = 100 q + r the fraction in units of
    // 2^-23 is twice 41,943.04 r + 0.96 (n + 50), so below 2^16 when r is 0
    // and between 2^16 and 2^23 otherwise. Bit j of ties marks byte j
    // (reserved bytes never tie).
    static constexpr bool kPerHalfMarks = false;
    static V Round100(Num twice, HalfWord& ties) {
        const V hundred = _mm256_set1_epi16(100), magic = _mm256_set1_epi16(static_cast<short>(41944));
        const V hLo = _mm256_mulhi_epu16(_mm256_add_epi16(twice.lo, hundred), magic);
        const V hHi = _mm256_mulhi_epu16(_mm256_add_epi16(twice.hi, hundred), magic);
        const V qLo = _mm256_srli_epi16(hLo, 7), qHi = _mm256_srli_epi16(hHi, 7);
        const V below = _mm256_set1_epi16(0x7F), zero = _mm256_setzero_si256();
        const V tLo = _mm256_cmpeq_epi16(_mm256_and_si256(hLo, below), zero);
        const V tHi = _mm256_cmpeq_epi16(_mm256_and_si256(hHi, below), zero);
        ties = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(tLo, tHi))) & 0x77777777u;
        return Colour(_mm256_packus_epi16(qLo, qHi));
    }
};
