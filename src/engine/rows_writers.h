#pragma once
// Where the row kernels' vectors go: writers along a result row, plain or
// streamed past the caches. In an anonymous namespace (rows_prelude.h).
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "pixel_word.h"

namespace {

// Where a kernel's vectors go: one after another along a result row. The
// direct form puts each where it falls: stored plainly, or (kStreamed)
// streamed past the caches, for a row that a loop has brought to a vector
// boundary. Every set has a StreamOut of the same shape, for results much
// larger than the caches: one that writes whole aligned cache lines past
// them wherever a row starts, or the plain form where the set has no such
// stores; Finish stores what is left and
// returns where the row goes on. A loop that knows which vector of a row
// comes first may write it by Start and the others by Next, which spare
// Put's questions of where the row stands.
template <class S, bool kStreamed = false>
class DirectOut {
public:
    explicit DirectOut(TPixel* at) : at_(at) {}
    void Put(typename S::V v) {
        if constexpr (kStreamed)
            S::StreamAligned(at_, v);
        else
            S::Store(at_, v);
        at_ += S::kLanes;
    }
    void Start(typename S::V v) { Put(v); }
    void Next(typename S::V v) { Put(v); }
    TPixel* Finish() { return at_; }

private:
    TPixel* at_;
};
template <class S>
using PlainOut = DirectOut<S>;
template <class S>
using AlignedStreamOut = DirectOut<S, true>;

// How many steps (three pixels of each row apiece) bring every row given
// (null: none) to a vector boundary, or kLanes where the rows lie
// differently across them. 3 is its own inverse modulo 4 and 8, so for rows
// a pixels past a boundary it is (kLanes - a) x 3 modulo kLanes.
template <class S, class... Rows>
unsigned StepsToAlign(const TPixel* first, Rows... rows) {
    constexpr std::uintptr_t L = S::kLanes;
    static_assert(L == 4 || L == 8);
    const std::uintptr_t past = reinterpret_cast<std::uintptr_t>(first) / sizeof(TPixel) % L;
    for (const TPixel* row : {rows...})
        if (row && reinterpret_cast<std::uintptr_t>(row) / sizeof(TPixel) % L != past)
            return static_cast<unsigned>(L);
    return static_cast<unsigned>((L - past) * 3 % L);
}

// Writes three vectors of a row, the first of them the row's first if kFirst.
template <bool kFirst, class Out, class V>
[[gnu::always_inline]] inline void PutThree(Out& out, const V (&v)[3]) {
    if constexpr (kFirst)
        out.Start(v[0]);
    else
        out.Next(v[0]);
    out.Next(v[1]);
    out.Next(v[2]);
}

// Runs body(out...) with one writer per row start, streaming or plain.
template <class S, class Body, class... Rows>
std::size_t WithWriters(bool stream, Body body, Rows... rows) {
    if (stream) {
        return body(typename S::StreamOut(rows)...);
    }
    return body(PlainOut<S>(rows)...);
}

// Runs run(writers...) over a block row's result rows (the first of them
// mid) from x on, up to limit: streamed rows that lie alike across vector
// boundaries get a short first step, written plainly, that brings them to
// one (limit is its end while it runs), and the rest is streamed in whole
// vectors that need no joining.
template <class S, class Run, class... Rows>
[[gnu::always_inline]] inline std::size_t WithAlignedWriters(bool stream, Run& run, const std::size_t& x,
                                                             std::size_t& limit, Rows... rows) {
    constexpr std::size_t L = S::kLanes;
    const std::size_t steps = limit;
    const unsigned head = stream ? StepsToAlign<S>(rows + 3 * x...) : static_cast<unsigned>(L);
    if (head < L && x + head + L <= steps) {
        if (head > 0) {
            limit = x + head;
            // Through WithWriters, whose plain instance exists anyway: run
            // itself is inlined by force wherever called.
            WithWriters<S>(false, run, rows + 3 * x...);
            limit = steps;
        }
        return run(AlignedStreamOut<S>(rows + 3 * x)...);
    }
    return WithWriters<S>(stream, run, rows + 3 * x...);
}

}  // namespace
