#pragma once
// The fast expanders: vector row kernels over a band of block rows, edges
// and tails through the reference kernels.
#include <cstddef>

#include "row_kernels.h"
#include "sized_frame.h"

// Row by row, every result pixel of the band written once. With stream set,
// the kernels write past the caches, and their stores are fenced before the
// call returns.
void FastExpand2(const SizedFrame& f, const RowKernels& k, bool stream, BlockRows rows);
void FastExpand3(const SizedFrame& f, const RowKernels& k, bool stream, BlockRows rows);
// Whether a result of this many bytes is better written past the caches.
bool StreamsResult(std::size_t bytes);
