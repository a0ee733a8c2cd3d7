/*
 * Reads bytes at given offsets from a file or from memory, into one place or several. No read
 * position is kept, so each call stands alone. File reads go on after interruptions and partial
 * transfers until the request is filled or the bytes end; the piecewise form moves its list
 * forward between system calls.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"

RegularFile::RegularFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw OpenError(path, errno);
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd_, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = EINVAL;  // devices and pipes have no size to bound the reads
    // The destructor does not run when a constructor throws, so the descriptor is closed here; the
    // cause was saved beforehand because close may change errno.
    if (refusal != 0) {
        ::close(fd_);
        throw OpenError(path, refusal);
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile() { ::close(fd_); }

std::size_t RegularFile::ReadAt(void* to, std::size_t n, std::uint64_t offset) const {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd_, static_cast<char*>(to) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw ReadError(errno);
        if (r == 0) break;  // the end, or the file shrank meanwhile
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Uses up the caller's array: after a partial transfer its entries are changed to describe what is
// still to be filled, while the offset moves on by the same amount.
std::size_t RegularFile::ReadAt(iovec* pieces, int count, std::uint64_t offset) const {
    std::size_t got = 0;
    while (count > 0) {
        const ssize_t r = ::preadv(fd_, pieces, count, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw ReadError(errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        AdvancePieces(pieces, count, static_cast<std::size_t>(r));
    }
    return got;
}

std::size_t MemoryBytes::ReadAt(void* to, std::size_t n, std::uint64_t offset) const {
    if (offset >= size_) return 0;
    // Subtracting from the size, after the check above, avoids the overflow that offset + n could
    // have.
    const std::size_t got = std::min<std::uint64_t>(n, size_ - offset);
    std::memcpy(to, data_ + offset, got);
    return got;
}

std::size_t MemoryBytes::ReadAt(iovec* pieces, int count, std::uint64_t offset) const {
    std::size_t got = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t n = ReadAt(pieces[i].iov_base, pieces[i].iov_len, offset + got);
        got += n;
        // A piece left short means the bytes have ended, so later pieces stay untouched.
        if (n < pieces[i].iov_len) break;
    }
    return got;
}

void AdvancePieces(iovec*& pieces, int& count, std::size_t done) {
    // With pieces of 10 and 20 bytes and 15 done, the first is dropped and the second starts 5
    // bytes in with 15 left. Empty pieces at the front are dropped too, even when done is 0.
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
}
