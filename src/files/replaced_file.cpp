#include "replaced_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

}  // namespace

void KeepOwnerAndAttributes(int fd, const std::filesystem::path& oldPath, const struct stat& old) {
    // Root may give the file to anyone; others keep at least the group where
    // they belong to it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // A change of owner clears the set-user-ID and set-group-ID bits.
    (void)::fchmod(fd, old.st_mode & 07777);
    // The access control list travels as the attribute system.posix_acl_access.
    for (const std::string& name : AttributeNames(oldPath)) CopyAttribute(fd, oldPath, name);
}

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}
