// Storing where writing fails or is not allowed: the defined message, and
// nothing the user had is lost or replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bmp_builder.h"
#include "imagefiles.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A small raster and the file it must become.
void Sample(TBitmap& b) {
    b.SetWidth(3);
    b.SetHeight(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            static_cast<std::uint32_t*>(b.ScanLine(y))[x] = 0x01020304u * (x + 3 * y + 1);
}

std::string SaveError(const TBitmap& b, const std::string& path) {
    try {
        b.SaveToFile(path);
    } catch (const BmxError& e) {
        return e.what();
    }
    return "saved";
}

// A device is written into, never replaced by a file: a full device gives the
// write error and stays the device it was. (As root the node is a private
// copy of /dev/full, so a regression cannot replace the system's own.)
TEST(StoreFaults, FullDeviceIsAWriteErrorAndStaysADevice) {
    TempDir dir;
    std::string device = "/dev/full";
    if (::geteuid() == 0) {
        device = dir.File("full");
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
    }
    TBitmap b;
    Sample(b);
    EXPECT_EQ(SaveError(b, device), "Stream write error");
    struct stat info {};
    ASSERT_EQ(::stat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(::major(info.st_rdev), 1u);
    EXPECT_EQ(::minor(info.st_rdev), 7u);
}

// A named pipe gets the file's bytes when someone reads it, and is refused
// at once when nobody does; it stays a pipe either way.
TEST(StoreFaults, NamedPipeIsWrittenIntoOrRefusedWithoutWaiting) {
    TempDir dir;
    const std::string pipe = dir.File("pipe.bmp"), copy = dir.File("copy.bmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TBitmap b;
    Sample(b);
    EXPECT_EQ(SaveError(b, pipe), "Cannot create file \"" + pipe + "\". No such device or address");

    // The image is far smaller than the pipe's buffer, so it is read after
    // the store has closed its end.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SaveError(b, pipe), "saved");
    bmp::Bytes received;
    std::uint8_t chunk[4096];
    ssize_t got;
    while ((got = ::read(reader, chunk, sizeof chunk)) > 0)
        received.insert(received.end(), chunk, chunk + got);
    ::close(reader);
    b.SaveToFile(copy);
    EXPECT_EQ(received, bmp::ReadFile(copy));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A folder the user may not write, holding a file the user may not write
// either: nothing is created, and that file stays byte for byte. (A file the
// user may write is rewritten in place there; the BMP writer's tests hold
// that.) Run as an ordinary user (root writes anywhere).
TEST(StoreFaults, UnwritableFolderKeepsEverythingAsItWas) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string folder = dir.File("locked");
    fs::create_directory(folder);
    const std::string existing = folder + "/old.bmp", fresh = folder + "/new.bmp";
    const bmp::Bytes old(300, 0x5A);
    bmp::WriteFile(existing, old);
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    TBitmap b;
    Sample(b);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string messages = SaveError(b, existing) + "\n" + SaveError(b, fresh) + "\n";
        const bool sent =
            ::write(report[1], messages.data(), messages.size()) == static_cast<ssize_t>(messages.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(report[1]);
    std::string messages;
    char chunk[512];
    ssize_t got;
    while ((got = ::read(report[0], chunk, sizeof chunk)) > 0)
        messages.append(chunk, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    EXPECT_EQ(messages, "Cannot create file \"" + existing + "\". Permission denied\n" +
                            "Cannot create file \"" + fresh + "\". Permission denied\n");
    EXPECT_EQ(bmp::ReadFile(existing), old);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
    fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
