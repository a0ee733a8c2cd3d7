#pragma once
// Files that must not outlive an interrupted process: a store writes under a
// temporary name, and Ctrl-C or a kill in the middle of it would otherwise
// leave that half-written file beside the target.

// Catches SIGINT, SIGTERM and SIGHUP: the handler removes every temporary
// file still registered, then dies of the signal as it would have without
// the handler. A signal that is ignored or already handled is left alone.
void RemoveTemporaryFilesOnInterrupt();

// A registered path for as long as the object lives. The path is copied; a
// path that does not fit, or more files at once than there are places, go
// unregistered (and are left behind if the process is interrupted).
class InterruptCleanup {
public:
    explicit InterruptCleanup(const char* path);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

private:
    int slot_ = -1;
};
