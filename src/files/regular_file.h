#pragma once
// A regular file opened for reading. The open does not block, so a FIFO
// named by the user cannot hang a load, and only regular files are taken:
// their size bounds every read.
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

class RegularFile {
public:
    // Fails with "Cannot open file ..." and the cause; a folder reads as
    // EISDIR, any other kind of file as EINVAL.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::uint64_t Size() const { return size_; }
    // Up to n bytes from `offset`, fewer only where the file ends; a failed
    // read is "Stream read error".
    std::size_t ReadAt(void* to, std::size_t n, std::uint64_t offset) const;
    // The same into many places at once (rows of a raster), filled in order;
    // the pieces are used up as they are filled.
    std::size_t ReadAt(iovec* pieces, int count, std::uint64_t offset) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// After a vector transfer that did `done` bytes of `count` pieces: the
// finished pieces are dropped and the first unfinished one starts where the
// transfer stopped, ready for the next call to go on.
void AdvancePieces(iovec*& pieces, int& count, std::size_t done);
