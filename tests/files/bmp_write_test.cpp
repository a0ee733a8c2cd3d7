// BMP writing: the exact file, the round trip, and failures that lose nothing.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "imagefiles.h"
#include "raster_pixels.h"
#include "temp_dir.h"

namespace {

using bmp::Bytes;

std::vector<std::string> Listing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BmpWrite, TwoByTwoByteForByte) {
    TBitmap b;
    b.SetWidth(2);
    b.SetHeight(2);
    auto* top = static_cast<std::uint32_t*>(b.ScanLine(0));
    auto* bottom = static_cast<std::uint32_t*>(b.ScanLine(1));
    top[0] = 0xA1B2C3D4;
    top[1] = 0x00010203;
    bottom[0] = 0xFF102030;
    bottom[1] = 0x7F405060;
    TempDir dir;
    const std::string path = dir.File("two.bmp");
    b.SaveToFile(path);

    // clang-format off
    const Bytes expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 16, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // resolution, colours
        0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0x7F,  // bottom row first
        0xD4, 0xC3, 0xB2, 0xA1, 0x03, 0x02, 0x01, 0x00,
    };
    // clang-format on
    EXPECT_EQ(bmp::ReadFile(path), expected);

    TBitmap again;
    again.LoadFromFile(path);
    EXPECT_TRUE(StateOf(again) == StateOf(b));
}

TEST(BmpWrite, LargeRoundTripKeepsEveryByte) {
    TBitmap b;
    b.SetWidth(1600);
    b.SetHeight(1200);
    std::mt19937 random(7);
    for (int y = 0; y < 1200; ++y) {
        auto* row = static_cast<std::uint32_t*>(b.ScanLine(y));
        for (int x = 0; x < 1600; ++x) row[x] = static_cast<std::uint32_t>(random());
    }
    TempDir dir;
    const std::string path = dir.File("large.bmp");
    b.SaveToFile(path);
    EXPECT_EQ(std::filesystem::file_size(path), 7680054u);
    TBitmap again;
    again.LoadFromFile(path);
    again.SetPixelFormat(TPixelFormat::pf32bit);  // no conversion: 32 bits without masks
    EXPECT_TRUE(StateOf(again) == StateOf(b));
}

TEST(BmpWrite, RasterWithoutPixelsIsAnEmptyFile) {
    TempDir dir;
    const std::string path = dir.File("empty.bmp");
    bmp::WriteFile(path, Bytes(100, 1));
    TBitmap b;
    b.SetWidth(5);  // height 0: no pixels
    b.SaveToFile(path);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(BmpWrite, UnconvertedRasterIsWrittenIn32Bits) {
    bmp::Spec s;
    s.width = 3;
    s.height = 1;
    s.bitCount = 4;
    s.palette = {0x0000FF, 0x00FF00, 0xFF0000};
    s.colorsUsed = 3;
    s.pixels = bmp::PackRows(3, 1, 4, {2, 1, 0});
    TempDir dir;
    bmp::WriteFile(dir.File("in.bmp"), bmp::Build(s));
    TBitmap b;
    b.LoadFromFile(dir.File("in.bmp"));
    b.SaveToFile(dir.File("out.bmp"));
    TBitmap again;
    again.LoadFromFile(dir.File("out.bmp"));
    EXPECT_EQ(again.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(Pixels(again), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF}));
}

TEST(BmpWrite, ReplacesAnExistingFileKeepingModeAndLinks) {
    TempDir dir;
    const std::string real = dir.File("real.bmp"), link = dir.File("link.bmp");
    bmp::WriteFile(real, Bytes(10, 1));
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, link);
    TBitmap b;
    MakeSample(b, 2, 2);
    b.SaveToFile(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::file_size(real), 70u);
    struct stat info {};
    ::stat(real.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"link.bmp", "real.bmp"}));
}

// What a shell command prints.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// As root, over a file of another user: the stored file keeps its owner,
// group, mode, extended attributes and access control list.
TEST(BmpWrite, ReplacingKeepsOwnerAttributesAndAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup) GTEST_SKIP() << "no user nobody or group nogroup";
    TempDir dir;
    const std::string target = dir.File("theirs.bmp"), quoted = "'" + target + "'";
    bmp::WriteFile(target, Bytes(10, 1));
    ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (std::system(
            ("setfattr -n user.note -v kept " + quoted + " && setfacl -m u:daemon:r " + quoted).c_str()))
        GTEST_SKIP() << "no extended attributes or access control lists here (packages attr, acl)";
    const std::string dump = "getfattr --absolute-names -d -m - " + quoted;
    const std::string attributes = Output(dump);
    ASSERT_NE(attributes.find("user.note"), std::string::npos) << attributes;
    ASSERT_NE(attributes.find("system.posix_acl_access"), std::string::npos) << attributes;
    struct stat before {};
    ::stat(target.c_str(), &before);

    TBitmap b;
    MakeSample(b, 2, 2);
    b.SaveToFile(target);
    struct stat after {};
    ::stat(target.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_size, 70);
    EXPECT_EQ(after.st_uid, nobody->pw_uid);
    EXPECT_EQ(after.st_gid, nogroup->gr_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Output(dump), attributes);
}

// Runs `body` in a child of this process, so that what it changes (its user,
// its limits, its mounts) stays there: the text it returns, or "no child".
std::string InChild(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "no child";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string text = body();
        const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; child > 0 && (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(ends[0]);
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) return "no child";
    return text;
}

// Stores b at path (in the calling process): "saved", or the error's text.
std::string Save(const TBitmap& b, const std::string& path) {
    try {
        b.SaveToFile(path);
    } catch (const BmxError& e) {
        return e.what();
    }
    return "saved";
}

// Makes the calling process the user nobody of the group nogroup.
bool BecomeNobody() {
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    return nobody && nogroup && ::setgid(nogroup->gr_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
}

// Where no new file can take the target's place, the target is rewritten
// where it is: a file with a second name (both names then hold the new
// image), and, as the user nobody, two files in folders where a new file
// cannot replace them.
TEST(BmpWrite, FilesThatCannotBeReplacedAreRewrittenInPlace) {
    TBitmap b;
    MakeSample(b, 3, 2);
    TempDir dir;
    b.SaveToFile(dir.File("expected.bmp"));
    const Bytes expected = bmp::ReadFile(dir.File("expected.bmp"));

    const std::string target = dir.File("linked.bmp"), other = dir.File("other-name.bmp");
    bmp::WriteFile(target, Bytes(5000, 0xAB));
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    struct stat before {};
    ::stat(target.c_str(), &before);
    b.SaveToFile(target);
    struct stat after {};
    ::stat(target.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(bmp::ReadFile(target), expected);
    EXPECT_EQ(bmp::ReadFile(other), expected);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"expected.bmp", "linked.bmp", "other-name.bmp"}));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup) GTEST_SKIP() << "no user nobody or group nogroup";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    struct Case {
        const char* what;
        mode_t folderMode;  // the folder is root's
        uid_t fileOwner;
        mode_t fileMode;
    };
    const Case cases[] = {
        // No file can be created beside it.
        {"nobody's file in a folder nobody may not write", 0755, nobody->pw_uid, 0644},
        // A file can be created, but not renamed over root's.
        {"root's file that anyone may write, in a sticky folder", 01777, 0, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.File(c.folderMode == 0755 ? "theirs" : "sticky");
        const std::string file = folder + "/out.bmp";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        bmp::WriteFile(file, Bytes(5000, 0xAB));
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner == 0 ? 0 : nogroup->gr_gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ::stat(file.c_str(), &before);

        EXPECT_EQ(InChild([&] { return BecomeNobody() ? Save(b, file) : "not nobody"; }), "saved");
        ::stat(file.c_str(), &after);
        EXPECT_EQ(bmp::ReadFile(file), expected);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "out.bmp");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}

TEST(BmpWrite, UncreatableFilesNameThePathAndLeaveEverythingAsItWas) {
    TempDir dir;
    TBitmap b;
    MakeSample(b, 2, 2);
    std::filesystem::create_directory(dir.File("folder"));
    const std::string missing = dir.File("nowhere/out.bmp"), folder = dir.File("folder");
    for (const auto& [path, cause] : {std::pair{missing, std::string("No such file or directory")},
                                      std::pair{folder, std::string("Is a directory")}}) {
        try {
            b.SaveToFile(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". " + cause);
        }
    }
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"folder"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The format's 32-bit size fields cannot describe 4 GiB of pixels; such a
// raster is refused instead of written with false sizes. A cut-off 1-bit file
// makes one of 65536 x 16384 pixels cheaply (256 MiB with its no-data marks).
TEST(BmpWrite, RasterTooLargeForTheFormatIsRefused) {
    bmp::Spec s;
    s.width = 65536;
    s.height = 16384;
    s.bitCount = 1;
    s.palette = {0, 0xFFFFFF};
    s.imageSize = 8192 * 16384;
    s.pixels = Bytes(16, 0);
    TempDir dir;
    bmp::WriteFile(dir.File("in.bmp"), bmp::Build(s));
    TBitmap b;
    b.LoadFromFile(dir.File("in.bmp"));
    const std::string path = dir.File("out.bmp");
    bmp::WriteFile(path, Bytes(3, 7));
    EXPECT_THROW(
        try { b.SaveToFile(path); } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()), "Stream write error");
            throw;
        },
        BmxError);
    EXPECT_EQ(bmp::ReadFile(path), Bytes(3, 7));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// A full disk, made real by a file-size limit in a child process: the write
// fails part-way, the file the user had stays byte for byte, nothing is left.
TEST(BmpWriteDeathTest, FullDiskKeepsTheExistingFile) {
#ifdef BMX_TESTS_EMULATED
    // The emulator runs this binary; the host could not re-execute it.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    TempDir dir;
    const std::string path = dir.File("out.bmp");
    const Bytes old(5000, 0xAB);
    bmp::WriteFile(path, old);
    TBitmap b;
    MakeSample(b, 100, 100);
    const auto saveUnderLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10000, 10000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            b.SaveToFile(path);
        } catch (const BmxError& e) {
            std::exit(std::string(e.what()) == "Stream write error" ? 0 : 2);
        }
        std::exit(1);
    };
    EXPECT_EXIT(saveUnderLimit(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(bmp::ReadFile(path), old);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.bmp"});
}

// A write that fails while the target is rewritten in place leaves it
// damaged, and the error says so: over a hard-linked file under a file-size
// limit, and, as nobody over root's file in a sticky folder, a copy that finds
// the disk (a small tmpfs, mounted where only the child sees it) full
// half-way. No temporary file is left.
TEST(BmpWrite, AFailedRewriteInPlaceSaysTheFileIsDamaged) {
    TBitmap b;
    MakeSample(b, 100, 100);  // 40054 bytes
    TempDir dir;
    const auto damaged = [](const std::string& path) {
        return "Stream write error. The file \"" + path + "\" is damaged: it was being rewritten in place";
    };

    const std::string linked = dir.File("linked.bmp");
    bmp::WriteFile(linked, Bytes(5000, 0xAB));
    ASSERT_EQ(::link(linked.c_str(), dir.File("other-name.bmp").c_str()), 0);
    EXPECT_EQ(InChild([&] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  const rlimit limit{10000, 10000};
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  return Save(b, linked);
              }),
              damaged(linked));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"linked.bmp", "other-name.bmp"}));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk and act as another user";
    if (!::getpwnam("nobody") || !::getgrnam("nogroup")) GTEST_SKIP() << "no user nobody or group nogroup";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string small = dir.File("small"), target = small + "/out.bmp";
    std::filesystem::create_directory(small);
    EXPECT_EQ(InChild([&]() -> std::string {
                  // Room for the temporary file (10 pages of 16), not for its copy.
                  if (::unshare(CLONE_NEWNS) != 0 ||
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      ::mount("bmx-test", small.c_str(), "tmpfs", 0, "size=64k,mode=1777") != 0)
                      return "no private tmpfs";
                  bmp::WriteFile(target, Bytes(10, 0xAB));
                  if (::chmod(target.c_str(), 0666) != 0 || !BecomeNobody()) return "not nobody";
                  const std::string text = Save(b, target);
                  const auto entries = std::distance(std::filesystem::directory_iterator(small), {});
                  return entries == 1 ? text : text + " (and a temporary file left)";
              }),
              damaged(target));
}

}  // namespace
