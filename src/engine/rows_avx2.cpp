// AVX2 row kernels: 8 pixels per vector, the last whole groups of 4 with SSE2.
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
#include "ops_sse2.h"
#include "rows_body.h"
// clang-format on
}  // namespace

RowKernels RowKernelsAvx2() { return MakeRowKernels<Avx2Ops, Sse2Ops>(); }
