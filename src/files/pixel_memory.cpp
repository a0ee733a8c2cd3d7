#include "pixel_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

bool failNextAllocation = false;
std::uint64_t allocationLimit = 0;

constexpr std::uint64_t SmallAllocation = std::uint64_t{64} << 20;
// From here on an array is mapped on its own, in whole huge pages.
constexpr std::size_t MappedAllocation = std::size_t{1} << 20;
constexpr std::size_t HugePage = std::size_t{2} << 20;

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

std::uint64_t CheckedSum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw BmxError(msg::OutOfResources);
    return sum;
}

void CheckRoomFor(std::uint64_t bytes) {
    if ((allocationLimit != 0 && bytes > allocationLimit) ||
        bytes > std::numeric_limits<std::size_t>::max() / 2 ||
        (bytes > SmallAllocation && bytes > AvailableMemory()))
        throw BmxError(msg::OutOfResources);
}

PixelBuffer::~PixelBuffer() { Release(); }

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      fresh_(std::exchange(other.fresh_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        fresh_ = std::exchange(other.fresh_, false);
    }
    return *this;
}

void PixelBuffer::Release() noexcept {
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = mapped_ = 0;
    fresh_ = false;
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
    if (size >= MappedAllocation) {
        // Mapped one huge page larger, then trimmed to start on a huge page.
        const std::size_t mapped = (size + HugePage - 1) / HugePage * HugePage;
        void* p =
            ::mmap(nullptr, mapped + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw BmxError(msg::OutOfResources);
        auto* base = static_cast<std::uint8_t*>(p);
        const std::size_t head = (HugePage - reinterpret_cast<std::uintptr_t>(base) % HugePage) % HugePage;
        if (head != 0) ::munmap(base, head);
        ::munmap(base + head + mapped, HugePage - head);
        // Only a hint: without transparent huge pages the array still works.
        ::madvise(base + head, mapped, MADV_HUGEPAGE);
        buffer.data_ = base + head;
        buffer.mapped_ = mapped;
        buffer.fresh_ = true;
    } else {
        buffer.data_ = static_cast<std::uint8_t*>(std::malloc(size));
        if (!buffer.data_) throw BmxError(msg::OutOfResources);
    }
    buffer.size_ = size;
    return buffer;
}
