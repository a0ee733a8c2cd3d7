// Slow check, run by hand or with the "exhaustive" label: the four-point
// blend over all 2^32 inputs. Counts where IEEE double and exact decimal
// rounding give another byte than the extended computation, and checks that
// they only ever differ where the decimal value is an exact half.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "blend_channel.h"

int main() {
    std::uint64_t doubleDiffers = 0, decimalDiffers = 0, offHalfDisagreements = 0, halves = 0;
    for (unsigned n = 0; n < 256; ++n) {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned o = 0; o < 256; ++o) {
                    const unsigned ext = ChannelBlend4(n, a, b, o);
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
    std::printf("disagreements off the halves: %llu (expected 0)\n", (unsigned long long)offHalfDisagreements);
    const bool ok = doubleDiffers == 6631991 && decimalDiffers == 5283451 && offHalfDisagreements == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
