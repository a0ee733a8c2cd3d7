// AVX-512BW row kernels: 16 pixels per vector, the last whole groups of 8
// and 4 with AVX2 and SSE2.
#include "rows_prelude.h"

RowKernels RowKernelsAvx512() { return MakeRowKernels<Avx512Ops, Avx2Ops, Sse2Ops>(); }
