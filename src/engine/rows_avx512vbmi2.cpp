// AVX-512BW row kernels with VBMI, VBMI2 and BITALG: those of rows_avx512.cpp,
// but two-point halves are settled as they are rounded, from a byte table
// looked up 64 at a time (VBMI) and one bit shuffle (BITALG), so a row of
// source pixels is never staged; and each chunk of a block row lists its
// four-point marks by compressing the marks of each vector (VBMI2), its
// halves decided straight from that list.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "exact_halves.h"
#include "round100.h"
#include "row_kernels.h"
#include "row_ops.h"

namespace {
// In this order: each part uses those above it.
// clang-format off
#include "mark_walk.h"
#include "row_blends.h"
#include "rows_marks.h"
#include "rows_writers.h"
#include "ops_avx2.h"
#include "ops_avx512.h"
#include "ops_avx512vbmi2.h"
#include "ops_sse2.h"
#include "rows_body.h"
// clang-format on
}  // namespace

RowKernels RowKernelsAvx512Vbmi2() { return MakeRowKernels<Avx512Vbmi2Ops, Avx2Ops, Sse2Ops>(); }
