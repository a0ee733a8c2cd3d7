// AVX-512BW row kernels with VBMI, VBMI2 and BITALG: those of rows_avx512.cpp,
// but two-point halves are settled as they are rounded, from a byte table
// looked up 64 at a time (VBMI) and one bit shuffle (BITALG), so a row of
// source pixels is never staged; and each chunk of a block row lists its
// four-point marks by compressing the marks of each vector (VBMI2), its
// halves decided straight from that list.
#include "rows_prelude.h"

// The double-size kernels are AVX-512BW's (rows_avx512.cpp): the tier
// changes only how the triple-size ones settle halves.
RowKernels RowKernelsAvx512Vbmi2() { return WithTripleSizeKernels<Avx512Vbmi2Ops>(RowKernelsAvx512()); }
