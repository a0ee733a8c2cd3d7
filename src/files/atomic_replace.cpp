#include "atomic_replace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "errors.h"

// ------------------------------------------------ removal on interrupt

namespace {

// Fixed places, because the handler may use only async-signal-safe calls: it
// reads a lock-free state and unlinks the name beside it. Enough for one
// store per batch job on large machines.
constexpr int kPlaces = 256;
// Filling: the place is taken and its file is being created; the name is
// not known until the file exists.
enum State : int { Free, Filling, Registered };

struct Place {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Place places[kPlaces];
// Set by the handler before it looks at the places: no file is created
// after that, so none can appear behind its back.
std::atomic<bool> interrupted{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveAndDie(int signal) {
    interrupted.store(true);
    for (Place& place : places) {
        // Another thread is creating this file with the signals blocked, so
        // it gets on and says in a moment whether there is a name to remove.
        int state;
        while ((state = place.state.load()) == Filling) {
        }
        if (state == Registered) ::unlink(place.path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A file created and registered in one step, registered for as long as the
// object lives: a signal finds it either not yet created or registered,
// whichever thread it is delivered to. A name that does not fit, or more
// files at once than there are places, go unregistered (and are left behind
// if the process is interrupted).
class InterruptCleanup {
public:
    InterruptCleanup() = default;
    ~InterruptCleanup() { Unregister(); }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // Creates the file as mkostemp(pattern, flags) does, `pattern` becoming
    // its name. The descriptor, or -1 with errno set.
    int CreateTemporary(std::string& pattern, int flags);
    // The name is no longer removed on a signal (renamed or unlinked).
    void Unregister();

private:
    int slot_ = -1;
};

}  // namespace

void RemoveTemporaryFilesOnInterrupt() {
    for (const int signal : kSignals) {
        struct sigaction previous {};
        // Ignored stays ignored, and a handler someone else set stays theirs.
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveAndDie;
        sigemptyset(&action.sa_mask);
        // One handler run removes them all; a second signal meanwhile waits.
        for (const int other : kSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

int InterruptCleanup::CreateTemporary(std::string& pattern, int flags) {
    Unregister();
    if (pattern.size() >= PATH_MAX) return ::mkostemp(pattern.data(), flags);
    // This thread must not run the handler while its place is Filling: the
    // handler would wait for itself.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signal : kSignals) sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    for (int i = 0; i < kPlaces && slot_ < 0; ++i) {
        int expected = Free;
        if (places[i].state.compare_exchange_strong(expected, Filling)) slot_ = i;
    }
    // A signal is ending the process on another thread: create nothing, the
    // end is moments away.
    if (slot_ >= 0 && interrupted.load()) {
        places[slot_].state.store(Free);
        for (;;) ::pause();
    }
    const int fd = ::mkostemp(pattern.data(), flags);
    const int error = errno;
    if (slot_ >= 0 && fd >= 0) {
        std::memcpy(places[slot_].path, pattern.c_str(), pattern.size() + 1);
        places[slot_].state.store(Registered);
    } else {
        Unregister();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void InterruptCleanup::Unregister() {
    if (slot_ >= 0) places[slot_].state.store(Free);
    slot_ = -1;
}

// ------------------------------------------------ the replacement

namespace {

// The attribute names of a file, or none where the file system has none.
std::vector<std::string> AttributeNames(const std::filesystem::path& path) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};  // grew meanwhile: ask again
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

void CopyAttribute(int fd, const std::filesystem::path& from, const std::string& name) {
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return;
    }
    // Namespaces the process may not write (trusted.*, security.* for most
    // users) are skipped, not fatal.
    (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
}

// Gives the new file open as fd the owner, group, permissions and extended
// attributes (access control lists among them) of the existing file at
// oldPath, as far as the process may set them and the file system holds
// them. What cannot be kept is left as the new file has it.
void KeepOwnerAndAttributes(int fd, const std::filesystem::path& oldPath, const struct stat& old) {
    // Root may give the file to anyone; others keep at least the group where
    // they belong to it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // A change of owner clears the set-user-ID and set-group-ID bits.
    (void)::fchmod(fd, old.st_mode & 07777);
    // The access control list travels as the attribute system.posix_acl_access.
    for (const std::string& name : AttributeNames(oldPath)) CopyAttribute(fd, oldPath, name);
}

// Flushes the folder's entries to disk, so a file renamed into it survives a
// power cut. The error when the disk reports it could not, else 0; a folder
// the process may not open for reading, or a file system that cannot sync
// folders, is left as it is.
int SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// Syncs (where asked) and closes a written file: the first error, or 0.
int SyncAndClose(int fd, bool sync) {
    int error = sync && ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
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
    // Created() says whether that worked, Error() why not.
    explicit TemporaryFile(const std::filesystem::path& folder) {
        name_ = (folder / ".bitmap-expansion-XXXXXX").string();
        fd_ = cleanup_.CreateTemporary(name_, O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ < 0) committed_ = true;  // nothing to remove
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Created() const { return error_ == 0; }
    int Error() const { return error_; }
    int Descriptor() const { return fd_; }
    const std::string& Name() const { return name_; }

    // Puts the written bytes on disk; the error if that failed. The file
    // stays open, for its bytes to be copied where the rename is refused.
    int Finish() { return ::fsync(fd_) == 0 ? 0 : errno; }
    // The error if closing failed, else 0.
    int Close() { return SyncAndClose(std::exchange(fd_, -1), false); }
    void Committed() {
        committed_ = true;
        cleanup_.Unregister();
    }

private:
    std::string name_;
    int fd_ = -1;
    int error_ = 0;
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

// Opens an existing file to be written where it is: the old bytes are
// dropped, and what the process writes is all the file holds, so a failed
// write leaves a damaged file, and its error says so. A device or a pipe is
// opened without emptying, and a pipe without a reader is refused instead of
// waited for.
class FileInPlace {
public:
    FileInPlace(const std::filesystem::path& target, const std::string& shownPath, bool regular)
        : shownPath_(shownPath), regular_(regular) {
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : O_NONBLOCK));
        if (fd_ < 0) throw CreateError(shownPath, errno);
        if (!regular) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~FileInPlace() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;

    void Write(const FileContentWriter& write) {
        try {
            write(fd_, regular_);
            if (const int error = SyncAndClose(std::exchange(fd_, -1), regular_)) throw WriteError(error);
        } catch (const BmxError& e) {
            if (!regular_) throw;
            throw DamagedInPlaceError(e, shownPath_);
        }
    }

private:
    std::string shownPath_;
    int fd_ = -1;
    bool regular_;
};

// Where the folder refuses a new file, or the new file's rename over the
// target, but the target itself may be written.
bool RefusedForPermission(int error) { return error == EACCES || error == EPERM; }

// Copies the bytes of the file open as `from` over those of the target open
// as `to`, from the start, and cuts the target to their length. The error,
// and whether the target was changed by then.
struct CopyOutcome {
    int error = 0;
    bool changed = false;
};
CopyOutcome CopyOver(int from, int to) {
    struct stat info {};
    if (::fstat(from, &info) != 0) return {errno, false};
    off_t in = 0, out = 0;
    while (in < info.st_size) {
        const ssize_t copied =
            ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(info.st_size - in), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return {errno, out > 0};
        if (copied == 0) return {EIO, out > 0};  // the file was cut meanwhile
    }
    if (::ftruncate(to, info.st_size) != 0 || ::fsync(to) != 0) return {errno, true};
    return {};
}

// A sticky folder (as /tmp is) lets anyone create files but only their
// owners rename over them: the complete temporary file's bytes are copied
// into the target instead. The job is not run again, since a job streamed
// from standard input cannot read it twice.
void CopyIntoPlace(TemporaryFile& temp, const std::filesystem::path& target, const std::string& shownPath,
                   int renameError) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw CreateError(shownPath, renameError);
    const CopyOutcome copy = CopyOver(temp.Descriptor(), fd);
    const int closeError = ::close(fd) != 0 ? errno : 0;
    if (copy.error && !copy.changed) throw WriteError(copy.error);
    if (const int error = copy.error ? copy.error : closeError)
        throw DamagedInPlaceError(WriteError(error), shownPath);
}

}  // namespace

void ReplaceFile(const std::string& path, const FileContentWriter& write) {
    const std::filesystem::path target = ResolveTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw CreateError(path, EISDIR);
    // A file the user may not write stays as it is, as it would if opened
    // for writing in place.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw CreateError(path, errno);
    // Renaming a file over a device or a pipe would replace the special file
    // itself (for root, even /dev/null); a new file over one of several hard
    // links would leave the other names with the old content.
    if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1))
        return FileInPlace(target, path, S_ISREG(existing.st_mode)).Write(write);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    TemporaryFile temp(folder);
    if (!temp.Created()) {
        if (exists && RefusedForPermission(temp.Error())) return FileInPlace(target, path, true).Write(write);
        throw CreateError(path, temp.Error());
    }
    if (::fchmod(temp.Descriptor(), ModeFor(exists ? &existing : nullptr)) != 0)
        throw CreateError(path, errno);
    if (exists) KeepOwnerAndAttributes(temp.Descriptor(), target, existing);

    write(temp.Descriptor(), true);
    if (const int error = temp.Finish()) throw WriteError(error);
    if (::rename(temp.Name().c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (!exists || !RefusedForPermission(error)) throw CreateError(path, error);
        return CopyIntoPlace(temp, target, path, error);  // the temporary file goes with `temp`
    }
    temp.Committed();
    if (const int error = temp.Close()) throw WriteError(error);
    if (const int error = SyncFolder(folder)) throw WriteError(error);
}
