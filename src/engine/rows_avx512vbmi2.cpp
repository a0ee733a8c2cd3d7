// AVX-512BW row kernels with VBMI, VBMI2 and BITALG: those of rows_avx512.cpp,
// but two-point halves are settled as they are rounded, from a byte table
// looked up 64 at a time (VBMI) and one bit shuffle (BITALG), so a row of
// source pixels is never staged; and each chunk of a block row lists its
// four-point marks by compressing the marks of each vector (VBMI2), its
// halves decided straight from that list.
#include "rows_prelude.h"

RowKernels RowKernelsAvx512Vbmi2() { return MakeRowKernels<Avx512Vbmi2Ops, Avx2Ops, Sse2Ops>(); }
