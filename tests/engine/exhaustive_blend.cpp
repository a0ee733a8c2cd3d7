// Slow check, run by hand or with the "exhaustive" label: the four-point
// blend over all 2^32 inputs. The engine's integer arithmetic gives the x87
// unit's bytes on every input (on x86); IEEE double and exact decimal
// rounding give other bytes, but only where the decimal value is an exact
// half. Then runs
// every input through the blend kernel of each instruction set this
// processor has and compares each byte with the reference.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "blend_channel.h"
#include "engine.h"
#include "kernel_choice.h"
#include "reference_kernels.h"
#include "row_kernels.h"
#include "x87_blend.h"

namespace {

bool CountAgainstOtherArithmetic() {
    std::uint64_t doubleDiffers = 0, decimalDiffers = 0, offHalfDisagreements = 0, halves = 0, x87Differs = 0;
#if defined(__x86_64__) || defined(__i386__)
    const x87::ExtendedPrecision extended;
    const bool withX87 = true;
#else
    const bool withX87 = false;
#endif
    for (unsigned n = 0; n < 256; ++n) {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned o = 0; o < 256; ++o) {
                    const unsigned ext = ChannelBlend4(n, a, b, o);
#if defined(__x86_64__) || defined(__i386__)
                    x87Differs += ext != x87::Blend4(n, a, b, o);
#endif
                    const double d = ((0.36 * n + 0.23 * a) + 0.23 * b) + 0.18 * o;
                    const auto dbl = static_cast<unsigned>(std::nearbyint(d));
                    const unsigned num = 36 * n + 23 * a + 23 * b + 18 * o, whole = num / 100,
                                   rem = num % 100;
                    const unsigned dec = whole + (rem > 50 || (rem == 50 && (whole & 1)) ? 1 : 0);
                    doubleDiffers += dbl != ext;
                    decimalDiffers += dec != ext;
                    if (rem == 50)
                        ++halves;
                    else
                        offHalfDisagreements += (dbl != ext) + (dec != ext);
                }
        if (n % 32 == 31) std::fprintf(stderr, "%u/256\n", n + 1);
    }
    std::printf("four-point inputs: 4294967296, exact halves: %llu\n", (unsigned long long)halves);
    std::printf("double differs: %llu (expected 6631991)\n", (unsigned long long)doubleDiffers);
    std::printf("decimal differs: %llu (expected 5283451)\n", (unsigned long long)decimalDiffers);
    std::printf("disagreements off the halves: %llu (expected 0)\n",
                (unsigned long long)offHalfDisagreements);
    if (withX87) std::printf("x87 unit differs: %llu (expected 0)\n", (unsigned long long)x87Differs);
    const bool ok =
        x87Differs == 0 && doubleDiffers == 6631991 && decimalDiffers == 5283451 && offHalfDisagreements == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok;
}

// Top row: (n, a) at even and odd places, per channel a different pair;
// bottom row: every (b, o) pair at even places. Then the kernel's second
// output of step x, for even x, is F(n, a, b, o). A set with a pass that
// also copies the top row is checked through that pass as well.
bool KernelsMatchReference() {
    struct Set {
        EngineIsa isa;
        const RowKernels* kernels;
        bool withCopy;
    };
    std::vector<Set> sets;
    for (EngineIsa isa :
         {EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512, EngineIsa::Avx512Vbmi2, EngineIsa::Neon})
        if (const RowKernels* k = RowKernelsFor(isa)) {
            sets.push_back({isa, k, false});
            if (k->rows3) sets.push_back({isa, k, true});
        }
    if (sets.empty()) {
        std::printf("no vector kernels here\n");
        return true;
    }
    const std::size_t steps = 2 * 65536;
    std::vector<std::uint32_t> top(steps + 1), bottom(steps + 1), mid(3 * steps), low(3 * steps),
        copy(3 * steps);
    for (std::size_t x = 0; x <= steps; ++x) {
        const std::uint32_t i = static_cast<std::uint32_t>(x / 2) & 0xFFFF, v = x % 2 ? i & 0xFF : i >> 8;
        bottom[x] = 0x5A000000u | v << 16 | v << 8 | v;
    }
    std::vector<std::uint64_t> mismatches(sets.size(), 0), done(sets.size(), 0);
    for (std::uint32_t first = 0; first < 65536; first += 3) {
        unsigned n[3], a[3];
        for (unsigned c = 0; c < 3; ++c) {
            const std::uint32_t pair = first + c < 65536 ? first + c : 65535;
            n[c] = pair >> 8;
            a[c] = pair & 0xFF;
        }
        for (std::size_t x = 0; x <= steps; ++x) {
            const unsigned* v = x % 2 ? a : n;
            top[x] = 0xA5000000u | v[2] << 16 | v[1] << 8 | v[0];
        }
        std::vector<std::uint8_t> want(3 * 65536);
        for (std::uint32_t i = 0; i < 65536; ++i)
            for (unsigned c = 0; c < 3; ++c) want[3 * i + c] = ChannelBlend4(n[c], a[c], i >> 8, i & 0xFF);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            const RowKernels& k = *sets[s].kernels;
            const std::size_t count =
                sets[s].withCopy
                    ? k.rows3(copy.data(), mid.data(), low.data(), top.data(), bottom.data(), steps, false)
                    : k.blend3(mid.data(), low.data(), top.data(), bottom.data(), steps, false);
            const unsigned channels = 65536 - first < 3 ? 65536 - first : 3;
            for (std::size_t x = 0; x < count; x += 2) {
                for (unsigned c = 0; c < channels; ++c)
                    mismatches[s] += ((mid[3 * x + 1] >> (8 * c)) & 0xFF) != want[3 * (x / 2) + c];
                done[s] += channels;
            }
        }
        if (first % 6144 == 0) std::fprintf(stderr, "%u/65536\n", first);
    }
    bool ok = true;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        std::printf("%s kernel%s: %llu four-point inputs, %llu differ from the reference\n",
                    EngineIsaName(sets[s].isa), sets[s].withCopy ? " (with the copied row)" : "",
                    static_cast<unsigned long long>(done[s]), static_cast<unsigned long long>(mismatches[s]));
        ok = ok && mismatches[s] == 0;
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok;
}

}  // namespace

int main() {
    const bool counts = CountAgainstOtherArithmetic();
    const bool kernels = KernelsMatchReference();
    return counts && kernels ? 0 : 1;
}
