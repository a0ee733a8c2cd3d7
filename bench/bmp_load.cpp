// The BMP reader beside its floor, in one process (scripts/bench-job): the
// "load" of a BMP file into a fresh raster, as the tool and the window do it,
// against reading the file's bytes with read() into a fresh buffer of the
// file's size, mapped as the raster's memory is (huge pages asked for).
// The file is read once first, so both find it in the page cache; the runs
// alternate. Freeing happens outside the timed part.
//   bmp_load FILE RUNS   prints "load S ..." and "read S ..." (each run's
//                        seconds) and the medians "median load S read S"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "load_image.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

// Open, a buffer of the file's size, read() until the end, close.
bool ReadWhole(const char* path, Mapping& buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_size > 0;
    if (ok) {
        buffer.size = static_cast<std::size_t>(info.st_size);
        buffer.data =
            ::mmap(nullptr, buffer.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ok = buffer.data != MAP_FAILED;
    }
    if (ok) {
        ::madvise(buffer.data, buffer.size, MADV_HUGEPAGE);
        std::size_t got = 0;
        while (ok && got < buffer.size) {
            const ssize_t n = ::read(fd, static_cast<char*>(buffer.data) + got, buffer.size - got);
            ok = n > 0;
            if (ok) got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

void PrintRuns(const char* name, const std::vector<double>& runs) {
    std::printf("%s", name);
    for (const double s : runs) std::printf(" %.4f", s);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc == 3 ? std::atoi(argv[2]) : 0;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: bmp_load FILE RUNS\n");
        return 2;
    }
    const char* path = argv[1];
    {
        Mapping warm;
        if (!ReadWhole(path, warm)) {
            std::perror(path);
            return 1;
        }
    }
    std::vector<double> load, read;
    try {
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 2; ++k) {
                if ((i + k) % 2 == 0) {
                    std::optional<TBitmap> raster(std::in_place);
                    const auto start = Clock::now();
                    if (!LoadImageFile(path, *raster)) throw BmxError("not a .bmp or .jpg name");
                    load.push_back(Seconds(Clock::now() - start));
                } else {
                    Mapping buffer;
                    const auto start = Clock::now();
                    if (!ReadWhole(path, buffer)) throw BmxError("cannot read the file");
                    read.push_back(Seconds(Clock::now() - start));
                }
            }
        }
    } catch (const BmxError& e) {
        std::fprintf(stderr, "bmp_load: %s: %s\n", path, e.what());
        return 1;
    }
    PrintRuns("load", load);
    PrintRuns("read", read);
    std::printf("median load %.4f read %.4f\n", Median(load), Median(read));
    return 0;
}
