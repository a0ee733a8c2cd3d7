#include "kernel_choice.h"

#include <cstdlib>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "row_kernels.h"

namespace {

// One row per set, in order of preference. A set that is not built in stays
// listed, so its name is still accepted and falls back as a missing one does.
struct KernelSet {
    EngineIsa isa;
    const char* name;
    bool (*supported)();
    RowKernels (*make)();
};

bool Always() { return true; }

bool Never() { return false; }

// A set's processor check and kernels where this build has them; a set of
// the other family, or any set in a build without vector kernels, is never
// available.
#if defined(BMX_SIMD) && (defined(__x86_64__) || defined(__i386__))
#define BMX_X86_SET(supported, make) supported, make
#else
#define BMX_X86_SET(supported, make) Never, nullptr
#endif
#if defined(BMX_SIMD) && defined(__aarch64__)
#define BMX_ARM_SET(supported, make) supported, make
#else
#define BMX_ARM_SET(supported, make) Never, nullptr
#endif

#if defined(BMX_SIMD) && (defined(__x86_64__) || defined(__i386__))
bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool HasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

bool HasAvx512Vbmi2() {
    return HasAvx512() && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512bitalg");
}
#endif

#if defined(BMX_SIMD) && defined(__aarch64__)
// Part of every 64-bit ARM Linux system, but asked for all the same.
bool HasNeon() { return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0; }
#endif

constexpr KernelSet kSets[] = {
    {EngineIsa::Reference, "reference", Always, nullptr},
    {EngineIsa::Sse2, "sse2", BMX_X86_SET(Always, RowKernelsSse2)},  // the x86-64 baseline
    {EngineIsa::Avx2, "avx2", BMX_X86_SET(HasAvx2, RowKernelsAvx2)},
    {EngineIsa::Avx512, "avx512", BMX_X86_SET(HasAvx512, RowKernelsAvx512)},
    {EngineIsa::Avx512Vbmi2, "avx512vbmi2", BMX_X86_SET(HasAvx512Vbmi2, RowKernelsAvx512Vbmi2)},
    {EngineIsa::Neon, "neon", BMX_ARM_SET(HasNeon, RowKernelsNeon)},
};
#undef BMX_X86_SET
#undef BMX_ARM_SET
constexpr int kSetCount = static_cast<int>(std::size(kSets));

constexpr int IndexOf(EngineIsa isa) {
    for (int i = 0; i < kSetCount; ++i)
        if (kSets[i].isa == isa) return i;
    return 0;
}

const RowKernels* BuiltKernels(int index) {
    // Made once each, on first use.
    static const auto tables = [] {
        struct Tables {
            RowKernels kernels[kSetCount];
        } t{};
        for (int i = 0; i < kSetCount; ++i)
            if (kSets[i].make && kSets[i].supported()) t.kernels[i] = kSets[i].make();
        return t;
    }();
    return kSets[index].make && kSets[index].supported() ? &tables.kernels[index] : nullptr;
}

// The best supported set at or before the given one.
int BestUpTo(int ceiling) {
    for (int i = ceiling; i > 0; --i)
        if (kSets[i].supported()) return i;
    return 0;
}

struct Selection {
    EngineIsa isa;
    const RowKernels* kernels;
};

Selection& Active() {
    static Selection active = [] {
        const int i = IndexOf(ChooseEngineIsa(std::getenv("BMX_FORCE_ISA")));
        return Selection{kSets[i].isa, BuiltKernels(i)};
    }();
    return active;
}

}  // namespace

bool EngineIsaAvailable(EngineIsa isa) { return kSets[IndexOf(isa)].supported(); }

EngineIsa ActiveEngineIsa() { return Active().isa; }

const RowKernels* ActiveRowKernels() { return Active().kernels; }

const RowKernels* RowKernelsFor(EngineIsa isa) { return BuiltKernels(IndexOf(isa)); }

const RowKernels* BestRowKernelsUpTo(EngineIsa isa) { return BuiltKernels(BestUpTo(IndexOf(isa))); }

bool SetEngineIsa(EngineIsa isa) {
    const int i = IndexOf(isa);
    if (!kSets[i].supported()) return false;
    Active() = {isa, BuiltKernels(i)};
    return true;
}

const char* EngineIsaName(EngineIsa isa) { return kSets[IndexOf(isa)].name; }

std::optional<EngineIsa> EngineIsaNamed(std::string_view name) {
    for (const KernelSet& set : kSets)
        if (name == set.name) return set.isa;
    return std::nullopt;
}

EngineIsa ChooseEngineIsa(const char* forced) {
    int ceiling = kSetCount - 1;
    if (forced && *forced)
        if (const auto isa = EngineIsaNamed(forced)) ceiling = IndexOf(*isa);
    return kSets[BestUpTo(ceiling)].isa;
}

std::string ForcedIsaError() {
    const char* forced = std::getenv("BMX_FORCE_ISA");
    if (!forced || !*forced || EngineIsaNamed(forced)) return {};
    std::string message = "unknown BMX_FORCE_ISA value '" + std::string(forced) + "' (valid: ";
    for (int i = 0; i < kSetCount; ++i) message += std::string(i ? ", " : "") + kSets[i].name;
    return message + ")";
}
