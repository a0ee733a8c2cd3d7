#pragma once
// A regular file opened for reading. The open does not block, so a FIFO
// named by the user cannot hang a load, and only regular files are taken:
// their size bounds every read.
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

// Bytes read at any offset: a regular file, or bytes already in memory
// (an image read from a pipe).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to n bytes from `offset`, fewer only where the bytes end.
    virtual std::size_t ReadAt(void* to, std::size_t n, std::uint64_t offset) const = 0;
    // The same into many places at once, filled in order; the pieces are
    // used up as they are filled.
    virtual std::size_t ReadAt(iovec* pieces, int count, std::uint64_t offset) const = 0;
};

class RegularFile : public ByteSource {
public:
    // Fails with "Cannot open file ..." and the cause; a folder reads as
    // EISDIR, any other kind of file as EINVAL.
    explicit RegularFile(const std::string& path);
    ~RegularFile() override;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::uint64_t Size() const override { return size_; }
    // A failed read is "Stream read error" with the system's reason.
    std::size_t ReadAt(void* to, std::size_t n, std::uint64_t offset) const override;
    std::size_t ReadAt(iovec* pieces, int count, std::uint64_t offset) const override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Bytes in memory, read like a file; they must outlive the source.
class MemoryBytes : public ByteSource {
public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(void* to, std::size_t n, std::uint64_t offset) const override;
    std::size_t ReadAt(iovec* pieces, int count, std::uint64_t offset) const override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// After a vector transfer that did `done` bytes of `count` pieces: the
// finished pieces are dropped and the first unfinished one starts where the
// transfer stopped, ready for the next call to go on.
void AdvancePieces(iovec*& pieces, int& count, std::size_t done);
