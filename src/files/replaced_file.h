#pragma once
// What a stored file keeps of the file it replaces, and making the
// replacement last. No Qt here.
#include <sys/stat.h>

#include <filesystem>

// Gives the new file open as fd the owner, group, permissions and extended
// attributes (access control lists among them) of the existing file at
// oldPath, as far as the process may set them and the file system holds
// them. What cannot be kept is left as the new file has it.
void KeepOwnerAndAttributes(int fd, const std::filesystem::path& oldPath, const struct stat& old);

// Flushes the folder's entries to disk, so a file renamed into it survives a
// power cut. False when the disk reports it could not; a folder the process
// may not open for reading, or a file system that cannot sync folders, is
// left as it is.
bool SyncFolder(const std::filesystem::path& folder);
