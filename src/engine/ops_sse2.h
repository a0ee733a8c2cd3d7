// SSE2 operations for the row kernels' loops (rows_body.h): 4 pixels per
// vector. Included inside an anonymous namespace by the kernel files; the
// wider sets use it for their last whole groups of 4. No include guard on
// purpose.

struct Sse2Ops {
    using V = __m128i;
    static constexpr std::size_t kLanes = 4;

    static V Load(const RowPixel* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(RowPixel* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

    // Writes a row's vectors as whole aligned 16-byte pieces that bypass the
    // caches (four of them fill a line). A row start a pixels past a 16-byte
    // boundary gets its first vector by a plain store; after that each store
    // joins the last a pixels of one vector with the first 4 - a of the next
    // (byte shifts take constant counts, hence the switch, which always goes
    // the same way in a row), and Finish stores the last a pixels one by one.
    class StreamOut {
    public:
        explicit StreamOut(RowPixel* at)
            : next_(at), offset_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) / 4 % 4)) {}
        void Put(V v) {
            if (offset_ == 0) {
                _mm_stream_si128(reinterpret_cast<V*>(next_), v);
                next_ += 4;
                return;
            }
            if (started_) {
                _mm_stream_si128(reinterpret_cast<V*>(next_), Join(v));
                next_ += 4;
            } else {
                Store(next_, v);
                next_ += 4 - offset_;
                started_ = true;
            }
            carry_ = v;
        }
        RowPixel* Finish() {
            if (!started_) return next_;
            alignas(16) RowPixel last[4];
            _mm_store_si128(reinterpret_cast<V*>(last), carry_);
            for (unsigned i = 0; i < offset_; ++i) next_[i] = last[4 - offset_ + i];
            return next_ + offset_;
        }

    private:
        // The last a pixels of the carried vector, then the first 4 - a of v.
        V Join(V v) const {
            switch (offset_) {
                case 1: return _mm_or_si128(_mm_srli_si128(carry_, 12), _mm_slli_si128(v, 4));
                case 2: return _mm_or_si128(_mm_srli_si128(carry_, 8), _mm_slli_si128(v, 8));
                default: return _mm_or_si128(_mm_srli_si128(carry_, 4), _mm_slli_si128(v, 12));
            }
        }

        RowPixel* next_;
        unsigned offset_;
        bool started_ = false;
        V carry_ = _mm_setzero_si128();
    };

    static V Colour(V v) { return _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)); }
    static V One() { return _mm_set1_epi8(1); }

    // Per byte (a + b) >> 1: the rounding-up average less the odd bit.
    static V MeanDown(V a, V b) {
        return Colour(_mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), One())));
    }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V p = _mm_avg_epu8(t, b), q = _mm_avg_epu8(tn, bn);
        const V oddV = _mm_and_si128(_mm_xor_si128(t, b), One());
        down = Colour(_mm_sub_epi8(p, oddV));
        const V over = _mm_and_si128(_mm_and_si128(oddV, _mm_xor_si128(tn, bn)), _mm_xor_si128(p, q));
        centre = Colour(_mm_sub_epi8(_mm_avg_epu8(p, q), over));
    }

    static void Interleave2(V a, V b, V& lo, V& hi) {
        lo = _mm_unpacklo_epi32(a, b);
        hi = _mm_unpackhi_epi32(a, b);
    }

    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3, two pixels at a time.
    static void Interleave3(V a, V b, V c, V out[3]) {
        const auto f = [](V v) { return _mm_castsi128_ps(v); };
        const V ab = _mm_unpacklo_epi32(a, b), abHi = _mm_unpackhi_epi32(a, b);
        const V ca = _mm_unpacklo_epi32(c, a), caHi = _mm_unpackhi_epi32(c, a);
        const V bc = _mm_unpacklo_epi32(b, c), bcHi = _mm_unpackhi_epi32(b, c);
        out[0] = _mm_castps_si128(_mm_shuffle_ps(f(ab), f(ca), _MM_SHUFFLE(3, 0, 1, 0)));
        out[1] = _mm_castps_si128(_mm_shuffle_ps(f(bc), f(abHi), _MM_SHUFFLE(1, 0, 3, 2)));
        out[2] = _mm_castps_si128(_mm_shuffle_ps(f(caHi), f(bcHi), _MM_SHUFFLE(3, 2, 3, 0)));
    }

    // Without a byte multiply-add: both inputs widened to 16 bits.
    struct Pairs {
        V xLo, xHi, yLo, yHi;
    };
    struct Num {
        V lo, hi;
    };
    static Pairs MakePairs(V x, V y) {
        const V zero = _mm_setzero_si128();
        return {_mm_unpacklo_epi8(x, zero), _mm_unpackhi_epi8(x, zero), _mm_unpacklo_epi8(y, zero),
                _mm_unpackhi_epi8(y, zero)};
    }
    // The weights are hidden from the compiler: as constants it turns each
    // multiply into several shifts and adds, which costs more here than the
    // word multiply itself.
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        V a = _mm_set1_epi16(wx), b = _mm_set1_epi16(wy);
        asm("" : "+x"(a), "+x"(b));
        return {_mm_add_epi16(_mm_mullo_epi16(p.xLo, a), _mm_mullo_epi16(p.yLo, b)),
                _mm_add_epi16(_mm_mullo_epi16(p.xHi, a), _mm_mullo_epi16(p.yHi, b))};
    }
    static Num Add(Num a, Num b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }

    // (n + 50) / 100 from twice n, as 2 (n + 50) times 41,944 (2^22 / 100
    // rounded up) over 2^23, exact for every numerator here (at most 25,500). Seven bits lie
    // between the quotient and the product's low half, and they are all 0
    // exactly on halves: with n + 50 = 100 q + r the fraction in units of
    // 2^-23 is twice 41,943.04 r + 0.96 (n + 50), so below 2^16 when r is 0
    // and between 2^16 and 2^23 otherwise. Bit j of ties marks byte j
    // (reserved bytes never tie).
    static constexpr bool kPerHalfMarks = false;
    static V Round100(Num twice, HalfWord& ties) {
        const V hundred = _mm_set1_epi16(100), magic = _mm_set1_epi16(static_cast<short>(41944));
        const V hLo = _mm_mulhi_epu16(_mm_add_epi16(twice.lo, hundred), magic);
        const V hHi = _mm_mulhi_epu16(_mm_add_epi16(twice.hi, hundred), magic);
        const V qLo = _mm_srli_epi16(hLo, 7), qHi = _mm_srli_epi16(hHi, 7);
        const V below = _mm_set1_epi16(0x7F), zero = _mm_setzero_si128();
        const V tLo = _mm_cmpeq_epi16(_mm_and_si128(hLo, below), zero);
        const V tHi = _mm_cmpeq_epi16(_mm_and_si128(hHi, below), zero);
        ties = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(tLo, tHi))) & 0x7777u;
        return Colour(_mm_packus_epi16(qLo, qHi));
    }
};
