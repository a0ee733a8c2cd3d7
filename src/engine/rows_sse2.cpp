// SSE2 row kernels, the x86-64 baseline: 4 pixels per vector.
#include "rows_prelude.h"

RowKernels RowKernelsSse2() { return MakeRowKernels<Sse2Ops>(); }
