// A store interrupted by a signal: the tool dies of the signal, its
// temporary file goes with it and the file it was replacing stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

extern char** environ;

namespace {

using namespace tool;

constexpr const char* kTemporaryPrefix = ".bitmap-expansion-";

pid_t StartTool(const std::vector<std::string>& args) {
    std::vector<std::string> words = ToolCommand();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // Whatever this test runner ignores or blocks, the tool starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return error == 0 ? pid : -1;
}

// Names in `folder` that start with the temporary files' prefix.
std::vector<std::string> TemporaryFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTemporaryPrefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// Waits for the tool to write into its temporary file in `folder` and stops
// it there; true when the file was still there once the tool stood still.
bool StopMidStore(int watch, pid_t pid, const std::filesystem::path& folder) {
    alignas(inotify_event) char events[4096];
    pollfd ready{watch, POLLIN, 0};
    while (::poll(&ready, 1, 60000) == 1) {
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || std::strncmp(event->name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)))
                continue;
            ::kill(pid, SIGSTOP);
            int status = 0;
            ::waitpid(pid, &status, WUNTRACED);
            struct stat info {};
            return ::stat((folder / event->name).c_str(), &info) == 0;
        }
    }
    return false;
}

struct InterruptCase {
    const char* name;
    int signal;
    bool batch;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class CliInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(CliInterrupt, RemovesTheTemporaryFileAndKeepsTheTarget) {
    const InterruptCase& c = GetParam();
    TempDir dir;
    // Large enough (108 MB stored) that the store lasts well beyond the
    // moment the tool is stopped.
    WriteBmp24(dir.File("in.bmp"), 2000, 1500);
    std::filesystem::create_directory(dir.File("out"));
    const std::string target = dir.File("out/in.bmp");
    bmp::WriteFile(target, bmp::Bytes{'o', 'l', 'd'});
    const std::vector<std::string> args =
        c.batch
            ? std::vector<std::string>{"--factor", "3", "--output-dir", dir.File("out"), dir.File("in.bmp")}
            : std::vector<std::string>{"--factor", "3", dir.File("in.bmp"), target};

    // A store that ends before the tool is stopped proves nothing; try again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.File("out").c_str(), IN_MODIFY), 0);
        const pid_t pid = StartTool(args);
        ASSERT_GT(pid, 0);
        interrupted = StopMidStore(watch, pid, dir.File("out"));
        ::close(watch);
        if (interrupted) ::kill(pid, c.signal);
        ::kill(pid, SIGCONT);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (interrupted) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            bmp::WriteFile(target, bmp::Bytes{'o', 'l', 'd'});
        }
    }
    ASSERT_TRUE(interrupted) << "no store was caught in the middle";
    EXPECT_TRUE(TemporaryFiles(dir.File("out")).empty());
    EXPECT_EQ(Slurp(target), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt,
                         testing::Values(InterruptCase{"sigint", SIGINT, false},
                                         InterruptCase{"sigterm_batch", SIGTERM, true}),
                         [](const testing::TestParamInfo<InterruptCase>& p) { return p.param.name; });

}  // namespace
