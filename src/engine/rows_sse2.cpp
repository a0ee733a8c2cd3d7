// SSE2 row kernels, the x86-64 baseline: 4 pixels per vector.
#include <emmintrin.h>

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
#include "ops_sse2.h"
#include "rows_body.h"
}  // namespace

RowKernels RowKernelsSse2() { return MakeRowKernels<Sse2Ops>(); }
