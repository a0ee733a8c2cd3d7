// The job as a stream of rows: band by band, its bytes are the whole-image
// enlargement's, whatever the cut; a failure of any stage stops the others
// and comes out; the BMP writer's sinks write the whole-image writer's file.
#include "streamed_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bmp_writer.h"
#include "engine.h"
#include "errors.h"
#include "imagefiles.h"
#include "png_writer.h"
#include "temp_dir.h"
#include "test_raster.h"

namespace {

using Pixels = std::vector<std::uint32_t>;

Pixels RandomPixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels out(n);
    for (auto& p : out) p = static_cast<std::uint32_t>(rng());
    return out;
}

// Rows from memory; throws at `failAt` if it is reached.
class MemorySource : public RowSource {
public:
    MemorySource(int w, int h, Pixels pixels, int failAt = -1)
        : RowSource(w, h), pixels_(std::move(pixels)), failAt_(failAt) {}
    int reads = 0;

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        ++reads;
        for (int i = 0; i < count; ++i) {
            const int y = NextRow() + i;
            if (y == failAt_) throw BmxError(msg::StreamRead);
            std::memcpy(out + i * stride, pixels_.data() + static_cast<std::size_t>(y) * Width(),
                        4 * static_cast<std::size_t>(Width()));
        }
    }
    Pixels pixels_;
    int failAt_;
};

// Collects the rows; throws after `failAfter` rows if given.
class MemorySink : public RowSink {
public:
    MemorySink(int w, int failAfter = -1) : width_(w), failAfter_(failAfter) {}
    Pixels pixels;
    bool finished = false;
    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i) {
            if (failAfter_ >= 0 && static_cast<int>(pixels.size()) / width_ >= failAfter_)
                throw BmxError(msg::StreamWrite);
            const auto* row = reinterpret_cast<const std::uint32_t*>(rows + i * stride);
            pixels.insert(pixels.end(), row, row + width_);
        }
    }
    void Finish() override { finished = true; }

private:
    int width_, failAfter_;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Pixels Whole(int factor, int w, int h, const Pixels& src) {
    TestRaster source(w, h), result(factor * w, factor * h);
    source.SetPixels(src);
    factor == 2 ? Expand2(result, source) : Expand3(result, source);
    return result.Pixels();
}

TEST(StreamedJob, BandByBandGivesTheWholeImagesBytes) {
    for (const auto& [w, h] : {std::pair{2, 2}, {3, 5}, {37, 23}, {70, 17}, {5, 40}})
        for (int factor : {2, 3})
            // One block row a band, a few, and the job's own choice (one band here).
            for (std::size_t bandBytes : {std::size_t{1}, std::size_t{4} * 9 * 70 * 3, std::size_t{0}}) {
                SCOPED_TRACE(testing::Message() << "x" << factor << " " << w << "x" << h << ", bands of "
                                                << bandBytes << " bytes");
                const Pixels src =
                    RandomPixels(static_cast<std::size_t>(w) * h, static_cast<std::uint32_t>(w + h));
                MemorySource source(w, h, src);
                MemorySink sink(factor * w);
                StreamHooks hooks;
                hooks.bandResultBytes = bandBytes;
                int starts = 0, stops = 0;
                hooks.start = [&] { ++starts; };
                hooks.stop = [&] { ++stops; };
                StreamEnlargement(source, StreamedEnlargement(source, factor), sink, hooks, 2);
                EXPECT_EQ(sink.pixels, Whole(factor, w, h, src));
                EXPECT_TRUE(sink.finished);
                EXPECT_EQ(source.NextRow(), h) << "every row read once";
                EXPECT_EQ(starts, source.reads);
                EXPECT_EQ(stops, starts);
            }
}

// Bottom first, for a BMP into a pipe: the same rows in the file's order.
TEST(StreamedJob, BottomFirstGivesTheWholeImagesRowsReversed) {
    for (const auto& [w, h] : {std::pair{2, 2}, {37, 23}, {5, 40}})
        for (int factor : {2, 3})
            for (std::size_t bandBytes : {std::size_t{1}, std::size_t{0}}) {
                SCOPED_TRACE(testing::Message() << "x" << factor << " " << w << "x" << h);
                const Pixels src =
                    RandomPixels(static_cast<std::size_t>(w) * h, static_cast<std::uint32_t>(w * h));
                MemorySource source(w, h, src);
                MemorySink sink(factor * w);
                StreamHooks hooks;
                hooks.bandResultBytes = bandBytes;
                StreamEnlargementBottomUp(source, StreamedEnlargement(source, factor), sink, hooks);
                Pixels want = Whole(factor, w, h, src), reversed;
                for (int y = factor * h - 1; y >= 0; --y)
                    reversed.insert(reversed.end(), want.begin() + y * factor * w,
                                    want.begin() + (y + 1) * factor * w);
                EXPECT_EQ(sink.pixels, reversed);
                EXPECT_TRUE(sink.finished);
            }
}

TEST(StreamedJob, PassesRowsOnAtFactorOne) {
    const Pixels src = RandomPixels(7 * 9, 3);
    MemorySource source(7, 9, src);
    MemorySink sink(7);
    StreamHooks hooks;
    hooks.bandResultBytes = 1;
    PassRows(source, sink, hooks);
    EXPECT_EQ(sink.pixels, src);
    EXPECT_TRUE(sink.finished);
}

// A failure of the reader or the writer, early or late, ends the stream
// with that error and an unfinished sink, and nothing waits for ever.
TEST(StreamedJob, AFailingStageStopsTheOthers) {
    const int w = 9, h = 30;
    const Pixels src = RandomPixels(w * h, 4);
    StreamHooks hooks;
    hooks.bandResultBytes = 1;
    for (int failAt : {0, 1, 15, 29}) {
        MemorySource source(w, h, src, failAt);
        MemorySink sink(3 * w);
        EXPECT_THROW(StreamEnlargement(source, StreamedEnlargement(source, 3), sink, hooks), BmxError)
            << failAt;
        EXPECT_FALSE(sink.finished);
    }
    for (int failAfter : {0, 4, 80}) {
        MemorySource source(w, h, src);
        MemorySink sink(3 * w, failAfter);
        EXPECT_THROW(StreamEnlargement(source, StreamedEnlargement(source, 3), sink, hooks), BmxError)
            << failAfter;
        EXPECT_FALSE(sink.finished);
    }
}

TEST(StreamedJob, RefusesAsTheWholeImageJob) {
    const struct {
        int w, h, factor;
        const char* message;
    } cases[] = {{5, 1, 2, msg::ScanLineOutOfRange},
                 {1, 5, 3, engine_msg::SourceTooSmall},
                 {5, 1, 4, engine_msg::UnsupportedFactor},
                 {5, 5, 4, engine_msg::UnsupportedFactor}};
    for (const auto& c : cases) {
        MemorySource source(c.w, c.h, Pixels(static_cast<std::size_t>(c.w) * c.h));
        try {
            StreamedEnlargement(source, c.factor);
            ADD_FAILURE() << "no error for " << c.w << "x" << c.h << " x" << c.factor;
        } catch (const BmxError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Into a file the bands land at their places; into a pipe the rows are held
// and written bottom first. Both are the whole-image writer's bytes.
TEST(StreamedJob, BmpSinksWriteTheWholeImageWritersFile) {
    TempDir dir;
    const int w = 13, h = 11;
    const Pixels src = RandomPixels(w * h, 5);
    TBitmap raster;
    raster.SetSize(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(raster.ScanLine(y), src.data() + y * w, 4 * w);
    raster.SaveToFile(dir.File("whole.bmp"));
    const std::string want = Slurp(dir.File("whole.bmp"));

    const auto writeInBands = [&](int fd) {
        const auto sink = OpenBmpSink(fd, w, h);
        for (int y = 0; y < h; y += 4)
            sink->WriteRows(reinterpret_cast<const std::uint8_t*>(src.data() + y * w), 4 * w,
                            std::min(4, h - y));
        sink->Finish();
    };
    const int file = ::open(dir.File("placed.bmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    writeInBands(file);
    ::close(file);
    EXPECT_EQ(Slurp(dir.File("placed.bmp")), want);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::string piped;
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            piped.append(buffer, static_cast<std::size_t>(n));
    });
    writeInBands(pipe[1]);
    ::close(pipe[1]);
    drain.join();
    ::close(pipe[0]);
    EXPECT_EQ(piped, want);
}

// A BMP's size fields have 32 bits: its pixels stop 54 bytes short of 4 GiB.
TEST(StreamedJob, BmpHoldsLessThanFourGigabytes) {
    EXPECT_TRUE(FitsBmp(32767, 32767));
    EXPECT_FALSE(FitsBmp(32768, 32768));
    EXPECT_TRUE(FitsBmp((std::uint64_t{1} << 32) / 4 - 14, 1));
    EXPECT_FALSE(FitsBmp((std::uint64_t{1} << 32) / 4 - 13, 1));
    EXPECT_FALSE(FitsBmp(1, std::uint64_t{1} << 40));
    EXPECT_TRUE(FitsBmp(0, std::uint64_t{1} << 40));
}

// The PNG sink under the stream compresses its strips while the next band
// is enlarged: the file is the whole-image writer's, at any thread count.
TEST(StreamedJob, PngSinkWritesTheWholeImageWritersFile) {
    TempDir dir;
    const int w = 300, h = 200;  // 900 by 600 at x3: two strips of filtered rows
    const Pixels src = RandomPixels(w * h, 6);
    const Pixels big = Whole(3, w, h, src);
    TBitmap raster;
    raster.SetSize(3 * w, 3 * h);
    for (int y = 0; y < 3 * h; ++y) std::memcpy(raster.ScanLine(y), big.data() + y * 3 * w, 4 * 3 * w);
    SavePngFile(dir.File("whole.png"), raster);
    const std::string want = Slurp(dir.File("whole.png"));

    for (unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        MemorySource source(w, h, src);
        StreamHooks hooks;
        hooks.bandResultBytes = 100000;
        const int fd = ::open(dir.File("streamed.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const auto sink = OpenPngSink(fd, 3 * w, 3 * h, kDefaultPngLevel, threads);
        StreamEnlargement(source, StreamedEnlargement(source, 3), *sink, hooks, threads);
        ::close(fd);
        EXPECT_EQ(Slurp(dir.File("streamed.png")), want);
    }
}

}  // namespace
