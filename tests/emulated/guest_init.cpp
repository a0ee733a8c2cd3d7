// The first and only process of the small Linux guest that scripts/test-avx512
// boots under an emulator with AVX-512: it shows the processor's AVX-512
// flags as the guest sees them, runs one VBMI2 instruction, then runs
// /engine_tests once per line of /groups (a GoogleTest filter each) and
// powers the guest off. Its last line, "INIT-DONE rc=N", is what the script
// reads: 0 when every group passed, 1 when one failed, 4 without VBMI2.
// Built apart, statically, by the script; not part of the project's build.
#include <fcntl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

sigjmp_buf probeJump;
void OnIllegalInstruction(int) { siglongjmp(probeJump, 1); }

double Seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// 1: a 512-bit vpshldw (VBMI2) gave the right words; 0: it faulted; -1: it
// gave others.
int ProbeVbmi2() {
    struct sigaction action {};
    action.sa_handler = OnIllegalInstruction;
    sigaction(SIGILL, &action, nullptr);
    if (sigsetjmp(probeJump, 1)) return 0;
    unsigned short in[32], out[32];
    for (int i = 0; i < 32; ++i) in[i] = static_cast<unsigned short>(0x1234 + i);
    asm volatile(
        "vmovdqu64 %1, %%zmm1\n\t"
        "vmovdqu64 %1, %%zmm2\n\t"
        "vpshldw $4, %%zmm2, %%zmm1, %%zmm0\n\t"
        "vmovdqu64 %%zmm0, %0\n\t"
        "vzeroupper"
        : "=m"(out)
        : "m"(in)
        : "xmm0", "xmm1", "xmm2");
    for (int i = 0; i < 32; ++i)
        if (out[i] != static_cast<unsigned short>(in[i] << 4 | in[i] >> 12)) return -1;
    return 1;
}

void PrintAvx512Flags() {
    std::FILE* info = std::fopen("/proc/cpuinfo", "r");
    if (!info) {
        std::printf("GUEST-CPU no /proc/cpuinfo\n");
        return;
    }
    char line[8192];
    while (std::fgets(line, sizeof line, info)) {
        if (std::strncmp(line, "model name", 10) == 0) std::printf("GUEST-CPU %s", line);
        if (std::strncmp(line, "flags", 5) == 0) {
            std::printf("GUEST-CPU avx512 flags:");
            for (char* t = std::strtok(line + 5, " :\t\n"); t; t = std::strtok(nullptr, " :\t\n"))
                if (std::strstr(t, "avx512")) std::printf(" %s", t);
            std::printf("\n");
            break;
        }
    }
    std::fclose(info);
}

// Runs the tests with one filter; returns their exit status.
int RunGroup(const char* filter) {
    char arg[4200];
    std::snprintf(arg, sizeof arg, "--gtest_filter=%s", filter);
    const pid_t pid = fork();
    if (pid == 0) {
        char program[] = "/engine_tests", color[] = "--gtest_color=no";
        char* argv[] = {program, arg, color, nullptr};
        char path[] = "PATH=/", home[] = "HOME=/tmp", tmp[] = "TMPDIR=/tmp";
        char* envp[] = {path, home, tmp, nullptr};
        execve(argv[0], argv, envp);
        std::printf("exec failed: %s\n", std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main() {
    mkdir("/proc", 0755);
    mkdir("/dev", 0755);
    mkdir("/tmp", 01777);
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mount("tmpfs", "/tmp", "tmpfs", 0, nullptr);
    const int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 0);
        dup2(console, 1);
        dup2(console, 2);
        if (console > 2) close(console);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    klogctl(8, nullptr, 1);  // the kernel's messages off the console from here on

    std::printf("INIT-START uptime=%.2f\n", Seconds());
    PrintAvx512Flags();
    const int probe = ProbeVbmi2();
    std::printf("VBMI2-PROBE %s\n", probe > 0 ? "ok" : probe == 0 ? "SIGILL" : "wrong-result");

    int worst = probe > 0 ? 0 : 4;
    if (std::FILE* groups = std::fopen("/groups", "r")) {
        char filter[4096];
        int index = 0;
        while (worst != 4 && std::fgets(filter, sizeof filter, groups)) {
            filter[std::strcspn(filter, "\n")] = 0;
            if (!filter[0]) continue;
            std::printf("GROUP-START %d %s\n", ++index, filter);
            const double start = Seconds();
            const int rc = RunGroup(filter);
            std::printf("GROUP-DONE %d rc=%d guest_seconds=%.1f\n", index, rc, Seconds() - start);
            if (rc != 0 && worst == 0) worst = 1;
        }
        std::fclose(groups);
    } else {
        std::printf("no /groups\n");
        worst = 64;
    }
    std::printf("INIT-DONE rc=%d uptime=%.2f\n", worst, Seconds());
    std::fflush(stdout);
    tcdrain(STDOUT_FILENO);  // the serial port sends everything before the power goes
    sync();
    sleep(1);
    reboot(RB_POWER_OFF);
    for (;;) pause();
}
