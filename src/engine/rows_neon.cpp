// NEON row kernels for 64-bit ARM: 4 pixels per vector.
#include <arm_neon.h>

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
#include "ops_neon.h"
#include "rows_body.h"
// clang-format on
}  // namespace

RowKernels RowKernelsNeon() { return MakeRowKernels<NeonOps>(); }
