#pragma once
// Pixel memory of the rasters: allocation checked against what the machine
// can give, and the one translation of allocation failure into the user's
// "Out of system resources".
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "errors.h"

// Bytes the machine can give now (MemAvailable), or the largest value where
// the system does not say. Also bounds the JPEG decoder's whole-image buffers.
std::uint64_t AvailableMemory();

// Multiplies sizes in 64 bits; a product that does not fit cannot be held in
// memory, so it is reported as exhaustion.
std::uint64_t CheckedProduct(std::uint64_t a, std::uint64_t b);
std::uint64_t CheckedSum(std::uint64_t a, std::uint64_t b);

// Refuses, before anything is allocated, arrays that cannot all be held at
// once: `bytes` is what a step needs together (a raster and its conversion).
void CheckRoomFor(std::uint64_t bytes);

// Runs `work`; a failed allocation inside it (or a size the library refuses
// as too long) becomes "Out of system resources".
template <class Work>
decltype(auto) TranslateBadAlloc(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw BmxError(msg::OutOfResources);
    } catch (const std::length_error&) {
        throw BmxError(msg::OutOfResources);
    }
}

// Pixel memory, left uninitialised so that large arrays are touched only by
// what is written into them. Large arrays come straight from the system with
// huge pages asked for: a 4 KB page fault per 4 KB of a fresh array cost
// more than the enlargement itself. Allocate checks the size against the
// memory the machine has available (and the test hooks) before asking for it.
class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    static PixelBuffer Allocate(std::uint64_t bytes);
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // True when the memory came fresh from the system: all zero until written.
    bool Fresh() const { return fresh_; }

private:
    void Release() noexcept;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped, 0 for heap memory
    bool fresh_ = false;
};

// Test hooks that simulate memory exhaustion for raster pixel memory (sizing,
// reading, conversion): the next allocation fails with "Out of system
// resources", or every request above a byte limit does (0 lifts the limit).
void FailNextRasterAllocation();
void SetRasterAllocationLimit(std::uint64_t bytes);
