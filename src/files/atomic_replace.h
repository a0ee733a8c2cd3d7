#pragma once
// Storing a file without losing the one it replaces: the new bytes go to a
// temporary file in the target's folder, which takes the old file's owner,
// permissions and extended attributes and is renamed over it only once it is
// complete and on disk; the folder is synced after the rename. A signal that
// ends the process on the way removes the temporary file. No Qt here.
#include <functional>
#include <string>

// Writes every byte of the file into the descriptor it is given, or throws.
// `regular` is false for a device or a pipe, where asking the disk to start
// early on the written bytes makes no sense.
using FileContentWriter = std::function<void(int fd, bool regular)>;

// Stores what `write` writes at path (a symbolic link is followed: the file
// it points at is replaced, the link stays). Errors are BmxError with the
// window's texts: "Cannot create file" with the path and the system's reason,
// or "Stream write error".
//
// Where no temporary file can take the target's place, the target is
// rewritten in place instead, at the price that a failed write leaves it
// damaged (and the error says so):
// - an existing file the process may write, in a folder where it may not
//   create files (EACCES, EPERM): opened, emptied, written, synced; never on
//   a full disk or quota;
// - an existing file the process may write but not rename over (EACCES,
//   EPERM: another user's file in a sticky folder such as /tmp): the complete
//   temporary file is copied over it, cut to length, synced, and removed;
// - a file with more than one hard link, so that every name sees the new
//   content;
// - a device or a pipe, written into as it is (a pipe without a reader is
//   refused instead of waited for).
void ReplaceFile(const std::string& path, const FileContentWriter& write);

// Catches SIGINT, SIGTERM and SIGHUP: the handler removes every temporary
// file of a store still in progress, then dies of the signal as it would have
// without the handler. A signal that is ignored or already handled is left
// alone. Called once, early, by programs that store files.
void RemoveTemporaryFilesOnInterrupt();
