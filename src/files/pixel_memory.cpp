#include "pixel_memory.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

bool failNextAllocation = false;
std::uint64_t allocationLimit = 0;

constexpr std::uint64_t SmallAllocation = std::uint64_t{64} << 20;

}  // namespace

// Linux overcommits: a huge array is granted and the white fill or the file
// read then touches every page until the OOM killer strikes. So refuse what
// the machine cannot hold now. Small arrays skip the look-up.
std::uint64_t AvailableMemory() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return std::numeric_limits<std::uint64_t>::max();
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            found = true;
            break;
        }
    std::fclose(f);
    return found ? static_cast<std::uint64_t>(kib) * 1024 : std::numeric_limits<std::uint64_t>::max();
}

void FailNextRasterAllocation() { failNextAllocation = true; }
void SetRasterAllocationLimit(std::uint64_t bytes) { allocationLimit = bytes; }

std::uint64_t CheckedProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw BmxError(msg::OutOfResources);
    return product;
}

void CheckRoomFor(std::uint64_t bytes) {
    if ((allocationLimit != 0 && bytes > allocationLimit) ||
        bytes > std::numeric_limits<std::size_t>::max() / 2 ||
        (bytes > SmallAllocation && bytes > AvailableMemory()))
        throw BmxError(msg::OutOfResources);
}

PixelBuffer::~PixelBuffer() { Release(); }

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void PixelBuffer::Release() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

PixelBuffer PixelBuffer::Allocate(std::uint64_t bytes) {
    PixelBuffer buffer;
    if (bytes == 0) return buffer;
    if (failNextAllocation) {
        failNextAllocation = false;
        throw BmxError(msg::OutOfResources);
    }
    CheckRoomFor(bytes);
    const auto size = static_cast<std::size_t>(bytes);
    buffer.data_ = static_cast<std::uint8_t*>(std::malloc(size));
    if (!buffer.data_) throw BmxError(msg::OutOfResources);
    buffer.size_ = size;
    return buffer;
}
