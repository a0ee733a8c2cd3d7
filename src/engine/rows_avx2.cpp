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
#include "mark_walk.h"
#include "ops_avx2.h"
#include "ops_sse2.h"
#include "rows_body.h"
}  // namespace

RowKernels RowKernelsAvx2() { return MakeRowKernels<Avx2Ops, Sse2Ops>(); }
