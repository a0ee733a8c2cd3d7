// The row kernels' loops, written once over an instruction set's operations.
// Included by each rows_<isa>.cpp inside an anonymous namespace, after the
// struct S of that set's operations, so every instantiation stays local to a
// file built with that set's flags. No include guard on purpose.
//
// S provides: V (a vector of kLanes pixels), Load, Store, MeanDown(a, b) and
// Means4(t, t', b, b', down, centre) with reserved bytes 0, Interleave2,
// Interleave3, and for the blends Pairs MakePairs(x, y) (byte pairs of two
// vectors), Num Dot<wx, wy>(pairs) (wx x + wy y per channel, 16-bit), Add,
// and V Round100(num, ties) (the numerator over 100 rounded, reserved bytes
// 0, exact halves marked in ties).

template <class S>
typename S::V PatchTwo(typename S::V v, std::uint64_t ties, const RowPixel* near, const RowPixel* far) {
    if (ties) [[unlikely]] {
        alignas(64) RowPixel tmp[S::kLanes];
        S::Store(tmp, v);
        FixTwoPointTies(tmp, ties, near, far);
        v = S::Load(tmp);
    }
    return v;
}

template <class S>
typename S::V PatchFour(typename S::V v, std::uint64_t ties, const RowPixel* nearest, const RowPixel* side1,
                        const RowPixel* side2, const RowPixel* opposite) {
    if (ties) [[unlikely]] {
        alignas(64) RowPixel tmp[S::kLanes];
        S::Store(tmp, v);
        FixFourPointTies(tmp, ties, nearest, side1, side2, opposite);
        v = S::Load(tmp);
    }
    return v;
}

template <class S>
void Store2(RowPixel* dst, typename S::V lo, typename S::V hi) {
    S::Store(dst, lo);
    S::Store(dst + S::kLanes, hi);
}

template <class S>
void Store3(RowPixel* dst, const typename S::V out[3]) {
    for (int k = 0; k < 3; ++k) S::Store(dst + S::kLanes * k, out[k]);
}

template <class S>
std::size_t Pair2(RowPixel* even, RowPixel* odd, const RowPixel* top, const RowPixel* bottom, std::size_t steps) {
    using V = typename S::V;
    std::size_t x = 0;
    for (; x + S::kLanes <= steps; x += S::kLanes) {
        const V t = S::Load(top + x), tn = S::Load(top + x + 1);
        const V b = S::Load(bottom + x), bn = S::Load(bottom + x + 1);
        V lo, hi, down, centre;
        S::Interleave2(t, S::MeanDown(t, tn), lo, hi);
        Store2<S>(even + 2 * x, lo, hi);
        S::Means4(t, tn, b, bn, down, centre);
        S::Interleave2(down, centre, lo, hi);
        Store2<S>(odd + 2 * x, lo, hi);
    }
    return x;
}

template <class S>
std::size_t Edge2(RowPixel* a, RowPixel* b, const RowPixel* src, std::size_t steps) {
    using V = typename S::V;
    std::size_t x = 0;
    for (; x + S::kLanes <= steps; x += S::kLanes) {
        const V s = S::Load(src + x);
        V lo, hi;
        S::Interleave2(s, S::MeanDown(s, S::Load(src + x + 1)), lo, hi);
        Store2<S>(a + 2 * x, lo, hi);
        Store2<S>(b + 2 * x, lo, hi);
    }
    return x;
}

template <class S>
std::size_t Copy3(RowPixel* a, RowPixel* b, const RowPixel* p, std::size_t steps) {
    using V = typename S::V;
    std::size_t x = 0;
    for (; x + S::kLanes <= steps; x += S::kLanes) {
        const V s = S::Load(p + x), sn = S::Load(p + x + 1);
        const auto pairs = S::MakePairs(s, sn);
        std::uint64_t tf, tb;
        const V fwd = S::Round100(S::template Dot<66, 33>(pairs), tf);
        const V back = S::Round100(S::template Dot<33, 66>(pairs), tb);
        V out[3];
        S::Interleave3(s, PatchTwo<S>(fwd, tf, p + x, p + x + 1), PatchTwo<S>(back, tb, p + x + 1, p + x), out);
        Store3<S>(a + 3 * x, out);
        if (b) Store3<S>(b + 3 * x, out);
    }
    return x;
}

template <class S>
std::size_t Blend3(RowPixel* mid, RowPixel* low, const RowPixel* top, const RowPixel* bottom, std::size_t steps) {
    using V = typename S::V;
    std::size_t x = 0;
    for (; x + S::kLanes <= steps; x += S::kLanes) {
        const RowPixel *t = top + x, *tn = top + x + 1, *b = bottom + x, *bn = bottom + x + 1;
        const V vt = S::Load(t), vtn = S::Load(tn), vb = S::Load(b), vbn = S::Load(bn);
        const auto across = S::MakePairs(vt, vtn), below = S::MakePairs(vb, vbn), down = S::MakePairs(vt, vb);
        std::uint64_t ties[6];
        V v[6];
        v[0] = S::Round100(S::template Dot<66, 33>(down), ties[0]);
        v[1] = S::Round100(S::Add(S::template Dot<36, 23>(across), S::template Dot<23, 18>(below)), ties[1]);
        v[2] = S::Round100(S::Add(S::template Dot<23, 36>(across), S::template Dot<18, 23>(below)), ties[2]);
        v[3] = S::Round100(S::template Dot<33, 66>(down), ties[3]);
        v[4] = S::Round100(S::Add(S::template Dot<36, 23>(below), S::template Dot<23, 18>(across)), ties[4]);
        v[5] = S::Round100(S::Add(S::template Dot<23, 36>(below), S::template Dot<18, 23>(across)), ties[5]);
        // Of the two side corners, the one in the upper row is added first.
        V out[3];
        S::Interleave3(PatchTwo<S>(v[0], ties[0], t, b), PatchFour<S>(v[1], ties[1], t, tn, b, bn),
                       PatchFour<S>(v[2], ties[2], tn, t, bn, b), out);
        Store3<S>(mid + 3 * x, out);
        S::Interleave3(PatchTwo<S>(v[3], ties[3], b, t), PatchFour<S>(v[4], ties[4], b, t, bn, tn),
                       PatchFour<S>(v[5], ties[5], bn, tn, b, t), out);
        Store3<S>(low + 3 * x, out);
    }
    return x;
}

template <class S>
RowKernels MakeRowKernels() {
    return {Pair2<S>, Edge2<S>, Copy3<S>, Blend3<S>};
}
