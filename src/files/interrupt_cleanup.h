#pragma once
// Files that must not outlive an interrupted process: a store writes under a
// temporary name, and Ctrl-C or a kill in the middle of it would otherwise
// leave that half-written file beside the target.
#include <string>

// Catches SIGINT, SIGTERM and SIGHUP: the handler removes every temporary
// file still registered, then dies of the signal as it would have without
// the handler. A signal that is ignored or already handled is left alone.
void RemoveTemporaryFilesOnInterrupt();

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
