#include "interrupt_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
