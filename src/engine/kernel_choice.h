#pragma once
// Which kernels the expanders run: the row kernels of the set chosen (the
// choice itself is on the engine's face, engine.h).
#include "engine.h"

struct RowKernels;
// The vector row kernels in use, or nullptr for the reference expanders.
const RowKernels* ActiveRowKernels();
// The kernels of a vector instruction set, or nullptr where it is not built
// in or this processor lacks it (and always for the reference).
const RowKernels* RowKernelsFor(EngineIsa isa);
// The kernels of the best set available up to isa (nullptr: the reference).
const RowKernels* BestRowKernelsUpTo(EngineIsa isa);
