#pragma once
// The one include of a kernel file (rows_<set>.cpp): the kernels' loops and
// the operations of every set the file is built for, as its flags say. Each
// kernel header keeps its code in an anonymous namespace, so everything a
// kernel file instantiates stays in that file, built with its set's flags
// alone: no function compiled for a wider set can stand in for a narrower
// file's copy when the linker merges inline functions.
#include "row_kernels.h"
#include "rows_body.h"

#if defined(__x86_64__) || defined(__i386__)
#include "ops_sse2.h"
#if defined(__AVX2__)
#include "ops_avx2.h"
#endif
#if defined(__AVX512F__) && defined(__AVX512BW__)
#include "ops_avx512.h"
#endif
#if defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__AVX512BITALG__)
#include "ops_avx512vbmi2.h"
#endif
#elif defined(__aarch64__)
#include "ops_neon.h"
#endif
