#include "interrupt_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

// Fixed places, because the handler may use only async-signal-safe calls: it
// reads a lock-free state and unlinks the name beside it. Enough for one
// store per batch job on large machines.
constexpr int kPlaces = 256;
enum State : int { Free, Filling, Registered };

struct Place {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Place places[kPlaces];

extern "C" void RemoveAndDie(int signal) {
    for (Place& place : places)
        if (place.state.load(std::memory_order_acquire) == Registered) ::unlink(place.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void RemoveTemporaryFilesOnInterrupt() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // Ignored stays ignored, and a handler someone else set stays theirs.
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveAndDie;
        sigemptyset(&action.sa_mask);
        // One handler run removes them all; a second signal meanwhile waits.
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

InterruptCleanup::InterruptCleanup(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = Free;
        if (!places[i].state.compare_exchange_strong(expected, Filling, std::memory_order_acquire)) continue;
        std::memcpy(places[i].path, path, length + 1);
        places[i].state.store(Registered, std::memory_order_release);
        slot_ = i;
        return;
    }
}

InterruptCleanup::~InterruptCleanup() {
    if (slot_ >= 0) places[slot_].state.store(Free, std::memory_order_release);
}
