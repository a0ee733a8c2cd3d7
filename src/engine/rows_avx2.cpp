// AVX2 row kernels: 8 pixels per vector, the last whole groups of 4 with SSE2.
#include "rows_prelude.h"

RowKernels RowKernelsAvx2() { return MakeRowKernels<Avx2Ops, Sse2Ops>(); }
