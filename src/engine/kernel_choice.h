#pragma once
// Which kernels the expanders run. Every set gives the same bytes; the
// reference is the plain definition, the others are vectorised. The choice is
// made on first use: the best set this processor supports, or the one the
// environment variable BMX_FORCE_ISA names (a set the processor lacks falls
// back to the best before it in the list of names).
#include <optional>
#include <string>
#include <string_view>

// In order of preference, best last.
// The x86 sets, then 64-bit ARM's: a set of the other architecture is never
// available, so forcing one falls back within this order.
enum class EngineIsa { Reference, Sse2, Avx2, Avx512, Avx512Vbmi2, Neon };

bool EngineIsaAvailable(EngineIsa isa);  // built in and supported here
EngineIsa ActiveEngineIsa();
// Selects isa if available; returns whether it did. Not to be called while
// another thread expands.
bool SetEngineIsa(EngineIsa isa);
const char* EngineIsaName(EngineIsa isa);
std::optional<EngineIsa> EngineIsaNamed(std::string_view name);

// The set chosen for a BMX_FORCE_ISA value (null or empty: none forced; an
// unknown name: as if none were forced).
EngineIsa ChooseEngineIsa(const char* forced);
// A message for a BMX_FORCE_ISA value that names no set, listing the valid
// names; empty when it is unset, empty or known.
std::string ForcedIsaError();

struct RowKernels;
// The vector row kernels in use, or nullptr for the reference expanders.
const RowKernels* ActiveRowKernels();
// The kernels of a vector instruction set, or nullptr where it is not built
// in or this processor lacks it (and always for the reference).
const RowKernels* RowKernelsFor(EngineIsa isa);
