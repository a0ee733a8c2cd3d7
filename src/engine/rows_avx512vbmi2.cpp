// AVX-512BW row kernels with VBMI2: those of rows_avx512.cpp, but each chunk
// lists its marked bytes by compressing the marks of each vector, and its
// halves are decided straight from that list.
#include <immintrin.h>

#include <type_traits>

#include "row_kernels.h"

namespace {
#include "ops_avx2.h"
#include "ops_sse2.h"
#include "ops_avx512.h"
#include "rows_body.h"
}  // namespace

RowKernels RowKernelsAvx512Vbmi2() { return MakeRowKernels<Avx512Ops, Avx2Ops, Sse2Ops>(); }
