// BMP writing: the 32-bit file with its 54-byte header, rows bottom-up. The
// file is written under a temporary name in the target's folder and renamed
// over the target only once it is complete and on disk, so a failure never
// destroys a file the user already had. The new file keeps the old one's
// owner, permissions and extended attributes where it may.
#include "bmp_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "interrupt_cleanup.h"
#include "regular_file.h"
#include "replaced_file.h"
#include "row_converter.h"

namespace {

void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// The target as the user means it: a link is followed, so the file it
// points at is replaced and the link stays.
std::filesystem::path ResolveTarget(const std::string& path) {
    std::error_code error;
    std::filesystem::path target(path);
    if (std::filesystem::is_symlink(target, error)) {
        auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) return resolved;
    }
    return target;
}

// A temporary file that is removed unless it was renamed into place, also
// when the process is interrupted (where the program asked for that).
class TemporaryFile {
public:
    TemporaryFile(const std::filesystem::path& folder, const std::string& shownPath) {
        name_ = (folder / ".bitmap-expansion-XXXXXX").string();
        fd_ = cleanup_.CreateTemporary(name_, O_CLOEXEC);
        if (fd_ < 0) throw BmxError(FileErrorText(msg::CannotCreateFile, shownPath, errno));
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Name() const { return name_; }

    // Puts the written bytes on disk and closes; false when that failed.
    bool Finish() {
        bool ok = ::fsync(fd_) == 0;
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }
    void Committed() {
        committed_ = true;
        cleanup_.Unregister();
    }

private:
    std::string name_;
    int fd_ = -1;
    bool committed_ = false;
    InterruptCleanup cleanup_;  // outlives the destructor's unlink
};

// Permissions of the file the user had, or what a newly created file gets.
mode_t ModeFor(const struct stat* existing) {
    if (existing) return existing->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Every byte of the pieces, or "Stream write error". Short writes (a pipe,
// a signal) go on where they stopped.
void WriteAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, pieces, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw BmxError(msg::StreamWrite);
        AdvancePieces(pieces, count, static_cast<std::size_t>(n));
    }
}

// The header, then the rows bottom-up, handed to the system many rows per
// call: row by row through a stream buffer it took 24,000 calls for a large
// result. Rows in another form are converted into a block of a few MB first.
// With `startWriteback` the disk is set to work on each block while the next
// one is copied; otherwise a large file waited whole in memory for the fsync.
void WriteImage(int fd, const RasterData& r, std::uint64_t pixelBytes, bool startWriteback) {
    if (!r.HasPixels()) return;
    std::uint8_t header[54] = {'B', 'M'};
    PutLe32(header + 2, static_cast<std::uint32_t>(54 + pixelBytes));
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<std::uint32_t>(r.width));
    PutLe32(header + 22, static_cast<std::uint32_t>(r.height));
    PutLe16(header + 26, 1);
    PutLe16(header + 28, 32);
    PutLe32(header + 34, static_cast<std::uint32_t>(pixelBytes));

    constexpr std::size_t BlockBytes = std::size_t{4} << 20;
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(r.width);
    const int rowsPerCall = static_cast<int>(std::clamp<std::size_t>(BlockBytes / rowBytes, 1, IOV_MAX - 1));
    std::vector<iovec> pieces;
    std::vector<std::uint32_t> converted;
    std::unique_ptr<RowConverter> converter;
    TranslateBadAlloc([&] {
        pieces.reserve(static_cast<std::size_t>(rowsPerCall) + 1);
        if (!r.IsPlain32()) {
            converter = std::make_unique<RowConverter>(r);
            converted.resize(static_cast<std::size_t>(rowsPerCall) * static_cast<std::size_t>(r.width));
        }
    });
    pieces.push_back({header, sizeof header});
    std::uint64_t written = 0;
    for (int y = r.height - 1; y >= 0;) {
        for (int k = 0; k < rowsPerCall && y >= 0; ++k, --y) {
            void* row = r.Row(y);
            if (converter) {
                std::uint32_t* out = converted.data() + static_cast<std::size_t>(k) * r.width;
                converter->Convert(y, out);
                row = out;
            }
            pieces.push_back({row, rowBytes});
        }
        std::size_t bytes = 0;
        for (const iovec& piece : pieces) bytes += piece.iov_len;
        WriteAll(fd, pieces.data(), static_cast<int>(pieces.size()));
        pieces.clear();
        // Only a hint: the fsync that follows reports what went wrong.
        if (startWriteback)
            ::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(bytes),
                              SYNC_FILE_RANGE_WRITE);
        written += bytes;
    }
}

// A device or a pipe is written into as it is: renaming a file over it would
// replace the special file itself (for root, even /dev/null). A pipe without
// a reader is refused instead of waited for.
void WriteInPlace(const std::filesystem::path& target, const std::string& shownPath, const RasterData& r,
                  std::uint64_t pixelBytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw BmxError(FileErrorText(msg::CannotCreateFile, shownPath, errno));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    WriteImage(fd, r, pixelBytes, false);
    closer.fd = -1;
    if (::close(fd) != 0) throw BmxError(msg::StreamWrite);
}

}  // namespace

void WriteBmpFile(const std::string& path, const RasterData& r) {
    const std::uint64_t pixelBytes = r.HasPixels() ? CheckedProduct(4 * static_cast<std::uint64_t>(r.width),
                                                                    static_cast<std::uint64_t>(r.height))
                                                   : 0;
    // The format's size fields have 32 bits; a larger file would carry false
    // sizes, so it is not written at all.
    if (pixelBytes > std::numeric_limits<std::uint32_t>::max() - 54) throw BmxError(msg::StreamWrite);

    const std::filesystem::path target = ResolveTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw BmxError(FileErrorText(msg::CannotCreateFile, path, EISDIR));
    // A file the user may not write stays as it is, as it would if opened
    // for writing in place.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw BmxError(FileErrorText(msg::CannotCreateFile, path, errno));
    if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(target, path, r, pixelBytes);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    TemporaryFile temp(folder, path);
    if (::fchmod(temp.Descriptor(), ModeFor(exists ? &existing : nullptr)) != 0)
        throw BmxError(FileErrorText(msg::CannotCreateFile, path, errno));
    if (exists) KeepOwnerAndAttributes(temp.Descriptor(), target, existing);

    WriteImage(temp.Descriptor(), r, pixelBytes, true);
    if (!temp.Finish()) throw BmxError(msg::StreamWrite);
    if (::rename(temp.Name().c_str(), target.c_str()) != 0)
        throw BmxError(FileErrorText(msg::CannotCreateFile, path, errno));
    temp.Committed();
    if (!SyncFolder(folder)) throw BmxError(msg::StreamWrite);
}
