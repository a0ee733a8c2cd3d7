#pragma once
// The reference kernels: the definition of every enlarged byte. The vector
// row kernels give the same bytes faster, and the tests hold each of them
// against these byte for byte.
#include "engine.h"
#include "sized_frame.h"

// Double size: two-point mean rounded down, four-point mean rounded up.
void AveragePixels(TPixel& out, TPixel p, TPixel q);
void Expand2Block(TPixel out[3], TPixel tl, TPixel tr, TPixel bl, TPixel br);

// Triple size: blends with the decimal weights, byte for byte as an x87 unit
// computes them in extended precision (exactly, in integers).
void BlendPixels(TPixel out[2], TPixel p, TPixel q);
void Expand3Block(TPixel out[8], TPixel tl, TPixel tr, TPixel bl, TPixel br);

// The rules' passes over a band of block rows, each pass kept to the band's
// result rows: the whole frame when the band is every block row.
void ReferenceExpand2(const SizedFrame& f, BlockRows rows);
void ReferenceExpand3(const SizedFrame& f, BlockRows rows);
