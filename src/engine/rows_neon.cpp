// NEON row kernels for 64-bit ARM: 4 pixels per vector.
#include "rows_prelude.h"

RowKernels RowKernelsNeon() { return MakeRowKernels<NeonOps>(); }
