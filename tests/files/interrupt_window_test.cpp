// A signal that arrives the moment a store's temporary file exists, before
// anything else happens: the process still dies of it and leaves no
// temporary file.
// This binary wraps mkostemp, so the signal is sent exactly there, from
// inside the store, whichever thread the system hands it to.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "atomic_replace.h"
#include "imagefiles.h"
#include "temp_dir.h"

namespace {

enum class SendTo { Nobody, StoringThread, Process };
std::atomic<SendTo> sendTo{SendTo::Nobody};
std::atomic<int> signalToSend{0};

}  // namespace

extern "C" int mkostemp(char* pattern, int flags) {
    using Real = int (*)(char*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkostemp"));
    const int fd = real(pattern, flags);
    if (fd < 0 || sendTo == SendTo::Nobody) return fd;
    if (sendTo == SendTo::StoringThread)
        ::pthread_kill(::pthread_self(), signalToSend);
    else
        ::kill(::getpid(), signalToSend);
    // Time for a handler on another thread to act before this one goes on.
    const timespec pause{0, 100'000'000};
    ::nanosleep(&pause, nullptr);
    return fd;
}

namespace {

struct WindowCase {
    const char* name;
    int signal;
    SendTo sendTo;
    bool storeOnWorker;  // else on the main thread, beside an idle thread
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class InterruptWindowDeathTest : public testing::TestWithParam<WindowCase> {};

TEST_P(InterruptWindowDeathTest, LeavesNoTemporaryFile) {
    // Forked, so the child stores into the folder this process looks at.
    GTEST_FLAG_SET(death_test_style, "fast");
    const WindowCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.bmp");
    const auto storeInterrupted = [&] {
        // Whatever the test runner ignores or blocks, the process starts
        // from the defaults, as the tool does.
        sigset_t signals;
        sigemptyset(&signals);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(s, SIG_DFL);
            sigaddset(&signals, s);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        RemoveTemporaryFilesOnInterrupt();

        TBitmap b;
        b.SetWidth(3);
        b.SetHeight(2);
        signalToSend = c.signal;
        sendTo = c.sendTo;
        const auto store = [&] {
            try {
                b.SaveToFile(path);
            } catch (...) {
            }
        };
        if (c.storeOnWorker) {
            std::thread worker(store);
            worker.join();
        } else {
            std::thread([] {
                for (;;) ::pause();
            }).detach();
            store();
        }
        // A signal sent to the process may be handled on another thread,
        // which waits for the store to register its file: on a busy machine
        // the store can finish first. Exiting at once would end that thread
        // before it acts; the process must still die of the signal.
        for (int i = 0; i < 50; ++i) {
            const timespec wait{0, 100'000'000};
            ::nanosleep(&wait, nullptr);
        }
        std::exit(0);
    };
    EXPECT_EXIT(storeInterrupted(), testing::KilledBySignal(c.signal), "");
    // No temporary file is left. The stored file itself may be there, whole,
    // where the store renamed it into place before the handler could act.
    TempDir whole;
    TBitmap b;
    b.SetWidth(3);
    b.SetHeight(2);
    b.SaveToFile(whole.File("out.bmp"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "out.bmp");
        EXPECT_EQ(std::filesystem::file_size(entry.path()),
                  std::filesystem::file_size(whole.File("out.bmp")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptWindowDeathTest,
    testing::Values(WindowCase{"sigint_to_the_storing_thread", SIGINT, SendTo::StoringThread, false},
                    WindowCase{"sigterm_to_the_process_storing_on_main", SIGTERM, SendTo::Process, false},
                    WindowCase{"sighup_to_the_process_storing_on_a_worker", SIGHUP, SendTo::Process, true}),
    [](const testing::TestParamInfo<WindowCase>& p) { return p.param.name; });

}  // namespace
