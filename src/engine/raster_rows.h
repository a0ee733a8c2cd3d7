#pragma once
// What the expanders know of a raster: its size and where each row starts.
// Rows hold their pixel words contiguously and are equally spaced in memory,
// top-down or bottom-up; the expanders derive the stride from rows 0 and 1.

class RasterRows {
public:
    virtual ~RasterRows() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Address of the first pixel of row y (0 is the top row). A row outside
    // 0 .. Height() - 1 throws BmxError("Scan line index out of range").
    virtual void* ScanLine(int y) = 0;
};
