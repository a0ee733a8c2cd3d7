// The TIFF and JPEG writers as row sinks: what they write reads back (TIFF
// exactly, JPEG within its loss) through the libraries themselves; the
// choices they make by the size; failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "jpeg_writer.h"
#include "temp_dir.h"
#include "tiff_writer.h"

namespace {

using Words = std::vector<std::uint32_t>;

// Pixel words of a smooth image (so JPEG's loss stays small) with a fourth
// byte that must not matter.
Words Image(int w, int h) {
    Words words;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red climbs from left to right and green from top to bottom, with blue their mean: in
            // 37 columns, x = 36 gives 36 * 255 / 36 = 255. A side of one pixel would divide by 0,
            // so it divides by 1 and gets the value 0.
            const unsigned r = (x * 255) / std::max(1, w - 1), g = (y * 255) / std::max(1, h - 1),
                           b = (r + g) / 2;
            words.push_back(0xA5000000u | r << 16 | g << 8 | b);
        }
    return words;
}

// Hands the rows over in runs of 1, 2, 3, ... rows.
void WriteAll(RowSink& sink, const Words& words, int w, int h) {
    int y = 0;
    // Growing runs fall out of step with the TIFF strips. With 300 rows, the 16th run covers rows
    // 120 to 135 and so crosses the strip edge at row 124. The last run is trimmed: 23 rows go as
    // 1, 2, 3, 4, 5, 6 and then 2.
    for (int run = 1; y < h; ++run) {
        const int n = std::min(run, h - y);
        // The pointer advances in words, while the stride passed along is in bytes, hence the
        // factor 4.
        sink.WriteRows(reinterpret_cast<const std::uint8_t*>(words.data() + static_cast<std::size_t>(y) * w),
                       4 * static_cast<std::ptrdiff_t>(w), n);
        y += n;
    }
    sink.Finish();
}

// Owns the descriptor for its scope; the sinks are only handed the number. In the tests a sink is
// declared after its file, so it is destroyed while the descriptor is still open.
class OpenFile {
public:
    // Truncation matters because the loops below reuse one path for every case. Reading is allowed
    // as well as writing, since CopyOut later takes its input from the same descriptor.
    explicit OpenFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

struct TiffRead {
    std::uint16_t compression = 0, bits = 0, samples = 0, predictor = 0;  // 0: no such tag
    bool big = false;
    Words words;  // without the fourth byte
};

// A file that cannot be opened gives the zero defaults, which the caller's tag comparisons then
// reject.
TiffRead ReadTiff(const std::string& path) {
    TiffRead out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &out.predictor);
    out.big = TIFFIsBigTIFF(tif);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    // The unpacking below takes three bytes a pixel, so any other sample count is left unread. The
    // words then stay empty and the comparison with the image fails.
    for (std::uint32_t y = 0; y < h && out.samples == 3; ++y) {
        // A row that cannot be decoded ends the reading; the words come out too few, which the
        // caller sees as a mismatch.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
        for (std::uint32_t x = 0; x < w; ++x)
            out.words.push_back(static_cast<std::uint32_t>(line[3 * x]) << 16 | line[3 * x + 1] << 8 |
                                line[3 * x + 2]);
    }
    TIFFClose(tif);
    return out;
}

Words WithoutFourthByte(Words words) {
    for (auto& w : words) w &= 0xFFFFFF;
    return words;
}

TEST(TiffSink, WritesWhatLibtiffReadsBackExactly) {
    const std::pair<TiffCompression, std::uint16_t> compressions[] = {
        {TiffCompression::None, COMPRESSION_NONE},
        {TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE},
        {TiffCompression::Lzw, COMPRESSION_LZW}};
    // 700 pixels wide: a strip is 124 rows, so 300 rows make three strips
    // and a short last one.
    const std::pair<int, int> sizes[] = {{1, 1}, {37, 23}, {700, 300}};
    const TempDir dir;
    for (const auto& [compression, tag] : compressions)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(tag) + " " + std::to_string(w) + "x" + std::to_string(h));
            const std::string path = dir.File("out.tif");
            const Words image = Image(w, h);
            {
                // The inner scope destroys the sink and closes the file before ReadTiff opens the
                // path again.
                const OpenFile file(path);
                const auto sink = OpenTiffSink(file.fd(), w, h, compression);
                WriteAll(*sink, image, w, h);
            }
            const TiffRead back = ReadTiff(path);
            EXPECT_EQ(back.compression, tag);
            EXPECT_EQ(back.bits, 8);
            EXPECT_EQ(back.samples, 3);
            // Uncompressed output is expected to have no predictor tag, so the field keeps its
            // initial 0.
            EXPECT_EQ(back.predictor, compression == TiffCompression::None ? 0 : PREDICTOR_HORIZONTAL);
            EXPECT_FALSE(back.big);
            EXPECT_EQ(back.words, WithoutFourthByte(image));
        }
}

TEST(TiffSink, BigTiffWhereTheFileCouldPassFourGigabytes) {
    // 3 bytes a pixel: 1,431,655,765 pixels fill 4 GB. The strips' offsets
    // and the directory take a few hundred kilobytes more.
    EXPECT_FALSE(TiffNeedsBigTiff(37, 23, TiffCompression::None));
    // The limit is 2^32 = 4,294,967,296 bytes, and 30000 * 47000 * 3 = 4,230,000,000 stays below
    // it.
    EXPECT_FALSE(TiffNeedsBigTiff(30000, 47000, TiffCompression::None));  // 4.23 GB
    EXPECT_TRUE(TiffNeedsBigTiff(1000, 1431655, TiffCompression::None));  // 4 GB less 2 KB, then the offsets
    EXPECT_TRUE(TiffNeedsBigTiff(60000, 45000, TiffCompression::None));   // 8.1 GB
    EXPECT_TRUE(TiffNeedsBigTiff(65535, 65535, TiffCompression::Deflate));
    // What does not compress grows: LZW by up to half, deflate a little.
    EXPECT_FALSE(TiffNeedsBigTiff(30000, 40000, TiffCompression::None));  // 3.6 GB
    // Half as much again on 3.6 GB makes 5.4 GB, past the limit, though the same size uncompressed
    // fits.
    EXPECT_TRUE(TiffNeedsBigTiff(30000, 40000, TiffCompression::Lzw));
    // Here 4.23 GB leaves about 65 MB, or 1.5 percent, for deflate to grow into. The next size
    // leaves under 2 MB, or 0.05 percent.
    EXPECT_FALSE(TiffNeedsBigTiff(30000, 47000, TiffCompression::Deflate));
    EXPECT_TRUE(TiffNeedsBigTiff(30000, 47700, TiffCompression::Deflate));  // 4.29 GB: no room for its blocks
    EXPECT_FALSE(TiffNeedsBigTiff(0, 0, TiffCompression::None));
}

TEST(TiffSink, AFullDiskIsAStreamWriteError) {
    // This device can be opened, but every write to it fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const Words image = Image(700, 300);
    try {
        // Opening, writing and finishing all stay inside the try, as buffered bytes may reach the
        // device at any of these steps.
        const auto sink = OpenTiffSink(fd, 700, 300, TiffCompression::None);
        WriteAll(*sink, image, 700, 300);
        ADD_FAILURE() << "written";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
        EXPECT_EQ(e.ToolText(), "Stream write error (No space left on device)");
    }
    ::close(fd);
}

TEST(TiffSink, APipeIsRefusedAtOnceAndCopiedOutToInstead) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    try {
        // A pipe cannot seek, and the refusal has to come from the opening itself, as no row is
        // handed over. The same pipe is used again below, so bytes left in it here would spoil the
        // final comparison.
        OpenTiffSink(pipe[1], 5, 5);
        ADD_FAILURE() << "opened";
    } catch (const BmxError& e) {
        EXPECT_EQ(e.ToolText(), "Stream write error (Illegal seek)");
    }
    // The way a pipe gets a TIFF: through a file, copied out whole (more
    // than a pipe holds, so the reader runs beside the copy).
    const TempDir dir;
    const std::string path = dir.File("out.tif");
    const Words image = Image(300, 200);
    const OpenFile file(path);
    {
        const auto sink = OpenTiffSink(file.fd(), 300, 200, TiffCompression::None);
        WriteAll(*sink, image, 300, 200);
    }
    std::vector<std::uint8_t> received;
    // The reader must be running before CopyOut starts, or the copy would block once the pipe is
    // full. Its loop ends when read returns 0, at the end of the stream.
    std::thread reader([&] {
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
    });
    // The sink has left the descriptor's position wherever it finished writing; the comparison
    // below demands the file from its first byte.
    CopyOut(file.fd(), pipe[1]);
    ::close(pipe[1]);
    // Joining works only after the write end is closed: until then read waits for more bytes and
    // the thread never ends.
    reader.join();
    ::close(pipe[0]);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    // The spare byte lets a file longer than what was received read back one byte longer, so the
    // vectors differ instead of matching on a common prefix.
    std::vector<std::uint8_t> written(received.size() + 1);
    written.resize(std::fread(written.data(), 1, written.size(), f));
    std::fclose(f);
    // The samples alone take 300 * 200 * 3 = 180,000 bytes; the header and directory come on top.
    EXPECT_GT(written.size(), 180000u);
    EXPECT_EQ(received, written);
}

TEST(TiffSink, NoPixelsNoBytes) {
    const TempDir dir;
    const std::string path = dir.File("out.tif");
    {
        const OpenFile file(path);
        const auto sink = OpenTiffSink(file.fd(), 0, 0);
        // Finish is called without any rows before it, and not even a TIFF header may be written.
        sink->Finish();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// libjpeg's decoder, RGB out, with the luma's sampling.
struct JpegRead {
    int width = 0, height = 0, lumaH = 0, lumaV = 0;
    Words words;
};

// The manager must stay the first member: the error handler gets a pointer to it and casts that
// back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Fills out with the decoded image, or sets its width to -1 when libjpeg reports a fatal error,
// which no expected width equals.
void Decode(const std::vector<std::uint8_t>& bytes, JpegRead* out) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's own error_exit ends the process, and a replacement must not return to the library,
    // so it jumps back to the setjmp below.
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out->width = -1;
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    out->lumaH = cinfo.comp_info[0].h_samp_factor;
    out->lumaV = cinfo.comp_info[0].v_samp_factor;
    // The colour space is set between these two calls because jpeg_read_header fills in a default
    // and jpeg_start_decompress acts on the choice.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    std::vector<std::uint8_t> line(3 * cinfo.output_width);
    // jpeg_read_scanlines advances output_scanline itself, which is what moves this loop on.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        for (std::size_t x = 0; x < cinfo.output_width; ++x)
            out->words.push_back(static_cast<std::uint32_t>(line[3 * x]) << 16 | line[3 * x + 1] << 8 |
                                 line[3 * x + 2]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    // The int keeps a 0xFF byte, with which every JPEG begins, distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return bytes;
}

// Compares red, green and blue separately: 0x102030 against 0x122030 gives 2. Only the common
// length is compared, and empty input gives 0, so callers check the dimensions as well.
int LargestDifference(const Words& a, const Words& b) {
    int most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            most = std::max(most, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                           static_cast<int>((b[i] >> shift) & 0xFF)));
    return most;
}

TEST(JpegSink, WritesWhatLibjpegReadsBackWithinItsLoss) {
    struct Case {
        int quality, width, height;
        int samplingOfLuma;  // 1: colour kept whole (4:4:4); 2: halved both ways (4:2:0)
        int tolerance;
    };
    // Qualities 89 and 90 sit on either side of the switch from halved to whole colour. At quality
    // 1 the tolerance of 255 accepts any pixels, so that case tests only the size and the
    // sampling.
    const Case cases[] = {
        {90, 37, 23, 1, 6},  {100, 65, 47, 1, 3}, {89, 37, 23, 2, 12},
        {75, 65, 47, 2, 16}, {1, 9, 9, 2, 255},   {90, 1, 1, 1, 6},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + ", " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::string path = dir.File("out.jpg");
        const Words image = Image(c.width, c.height);
        {
            const OpenFile file(path);
            const auto sink = OpenJpegSink(file.fd(), c.width, c.height, c.quality);
            WriteAll(*sink, image, c.width, c.height);
        }
        JpegRead back;
        Decode(ReadBytes(path), &back);
        ASSERT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.lumaH, c.samplingOfLuma);
        EXPECT_EQ(back.lumaV, c.samplingOfLuma);
        EXPECT_LE(LargestDifference(back.words, WithoutFourthByte(image)), c.tolerance);
    }
}

TEST(JpegSink, SidesOver65500AreRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(JpegSizeRefusal(65500, 65500), "");
    EXPECT_EQ(JpegSizeRefusal(65501, 3),
              "The result, 65501 x 3 pixels, is too large for JPEG, which holds at most 65500 pixels a side; "
              "TIFF or "
              "PNG can hold it");
    EXPECT_NE(JpegSizeRefusal(3, 65501), "");
    const TempDir dir;
    const std::string path = dir.File("out.jpg");
    const OpenFile file(path);
    try {
        // One side over the limit is enough for a refusal, even with the other at 3.
        OpenJpegSink(file.fd(), 3, 65501);
        ADD_FAILURE() << "opened";
    } catch (const BmxError& e) {
        EXPECT_EQ(e.what(), JpegSizeRefusal(3, 65501));
    }
    // The file was created empty, so size 0 shows that the refusal came before any header was
    // written.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(JpegSink, AFullDiskIsAStreamWriteError) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const Words image = Image(700, 300);
    try {
        const auto sink = OpenJpegSink(fd, 700, 300);
        WriteAll(*sink, image, 700, 300);
        ADD_FAILURE() << "written";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
        EXPECT_EQ(e.ToolText(), "Stream write error (No space left on device)");
    }
    ::close(fd);
}

}  // namespace
