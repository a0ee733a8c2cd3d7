// bitmap-expand in pipelines: PNG in and out, standard input and output,
// warnings and --strict, the batch's summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_reader.h"
#include "regular_file.h"
#include "tiff_reader.h"
#include "tool_run.h"

namespace {

using namespace tool;
namespace fs = std::filesystem;

// An opaque RGB PNG and the same pixels as a 24-bit BMP.
void WritePngAndBmp(const TempDir& dir, int width, int height) {
    // Interlacing stores the pixels in several passes over the image instead of row by row, so the
    // PNG side of each comparison also depends on those passes being put together correctly.
    png::Spec spec{.width = width, .height = height, .type = png::Rgb, .interlaced = true};
    std::vector<std::uint32_t> values;
    std::uint32_t seed = 11;
    for (int i = 0; i < width * height; ++i) {
        // A linear congruential generator on 32-bit unsigned arithmetic, where overflow wraps by
        // definition. With a fixed start, every run and platform gets the same pixels. The low 8
        // bits are shifted out, so v already fits in 24 bits.
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t v = seed >> 8;
        values.push_back(v & 0xFFFFFF);  // 0xRRGGBB
        // The PNG takes one entry per channel in the order red, green, blue, while the BMP takes
        // the packed value. A v of 0x123456 becomes 0x12, 0x34, 0x56 here and stays 0x123456 in
        // values; both lists must describe the same pixel or the comparisons in the tests lose
        // their meaning.
        spec.samples.insert(spec.samples.end(),
                            {static_cast<std::uint16_t>(v >> 16 & 255),
                             static_cast<std::uint16_t>(v >> 8 & 255), static_cast<std::uint16_t>(v & 255)});
    }
    bmp::WriteFile(dir.File("in.png"), png::Build(spec));
    bmp::Spec b{.width = width, .height = height, .bitCount = 24};
    b.pixels = bmp::PackRows(width, height, 24, values);
    bmp::WriteFile(dir.File("in.bmp"), bmp::Build(b));
}

TEST(CliPng, APngEnlargesAsTheSamePixelsInABmp) {
    TempDir dir;
    WritePngAndBmp(dir, 23, 17);
    // Factor 1 compares the pixels as loaded, without enlargement. A failure there points at
    // reading the input, and one at 2 or 3 alone points at the steps after it.
    for (const char* factor : {"1", "2", "3"}) {
        SCOPED_TRACE(factor);
        // The runs are asserted rather than expected because the comparison reads the files they
        // leave behind. Both names are reused for each factor, so going on after a failed run
        // could compare results of an earlier one.
        ASSERT_EQ(RunTool(dir, {"--factor", factor, dir.File("in.png"), dir.File("from-png.bmp")}).status, 0);
        ASSERT_EQ(RunTool(dir, {"--factor", factor, dir.File("in.bmp"), dir.File("from-bmp.bmp")}).status, 0);
        EXPECT_EQ(Slurp(dir.File("from-png.bmp")), Slurp(dir.File("from-bmp.bmp")));
    }
}

// A .png OUTPUT (any letter case) holds the BMP output's pixels.
TEST(CliPng, PngOutputHoldsTheResultsPixels) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 19, 13);
    ASSERT_EQ(RunTool(dir, {"--factor", "3", dir.File("in.bmp"), dir.File("out.bmp")}).status, 0);
    // The first element is spelled out as a vector because the element type of the list is deduced
    // from it; the nested braces after it have no type of their own. The three cases are the
    // default level, a value as a separate word and a value joined with '='.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--png-level", "0"}, {"--png-level=9"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--factor", "3", dir.File("in.bmp"), dir.File("OUT.PNG")});
        const ToolRun run = RunTool(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The size is that of the result: 19 * 3 = 57 by 13 * 3 = 39. The text is searched for,
        // not compared whole, since standard output may hold other lines too.
        EXPECT_NE(run.out.find("saved: OUT.PNG (57 by 39)\n"), std::string::npos) << run.out;
        // Read back and stored as BMP, the PNG gives the BMP output's bytes.
        ASSERT_EQ(RunTool(dir, {"--factor", "1", dir.File("OUT.PNG"), dir.File("back.bmp")}).status, 0);
        // PNG compression is lossless, so the level may change the size of OUT.PNG but not its
        // pixels. One reference file therefore serves all three option sets.
        EXPECT_EQ(Slurp(dir.File("back.bmp")), Slurp(dir.File("out.bmp")));
    }
}

// "-" reads standard input whole (the format from its first bytes) and
// writes standard output, which then holds the image alone.
TEST(CliPipes, StandardInputAndOutput) {
    TempDir dir;
    WritePngAndBmp(dir, 12, 10);
    WriteJpeg(dir.File("in.jpg"), 16, 8);
    // These runs with named files make the references for the piped runs below. They use the same
    // factor, 3, so the results can be compared byte for byte.
    ASSERT_EQ(RunTool(dir, {"--factor", "3", dir.File("in.bmp"), dir.File("bmp-x3.bmp")}).status, 0);
    ASSERT_EQ(RunTool(dir, {"--factor", "3", dir.File("in.jpg"), dir.File("jpg-x3.bmp")}).status, 0);
    ASSERT_EQ(RunTool(dir, {"--factor", "3", dir.File("in.bmp"), dir.File("bmp-x3.png")}).status, 0);

    // In args a leading "@/" stands for the test's folder. An `in` that starts with '/' is used as
    // it is, otherwise it names a file in that folder. A null `expected` means that the image goes
    // to x.bmp and not to standard output.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* in;
        const char* expected;  // the file stdout must equal
    };
    // Each args list must end with INPUT and OUTPUT in that order, because the check of the
    // "loaded:" line looks at the last word but one to tell whether standard input was read.
    const Case cases[] = {
        {"bmp_to_stdout", {"--factor", "3", "@/in.bmp", "-"}, "/dev/null", "bmp-x3.bmp"},
        {"png_from_stdin", {"--factor", "3", "-", "@/x.bmp"}, "in.png", nullptr},
        {"jpeg_both", {"--factor", "3", "-", "-"}, "in.jpg", "jpg-x3.bmp"},
        {"png_to_stdout", {"--factor", "3", "--format", "png", "-", "-"}, "in.bmp", "bmp-x3.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // Dropping two characters removes the marker and its slash, so "@/in.bmp" becomes the path
        // of in.bmp in the folder. Options and "-" pass through unchanged.
        for (std::string a : c.args) args.push_back(a[0] == '@' ? dir.File(a.substr(2)) : a);
        const std::string in = c.in[0] == '/' ? c.in : dir.File(c.in);
        // The shell truncates stdout.img before the tool starts, so no bytes of the previous case
        // can remain in it. RunToolPiped leaves run.out empty; the output is only in that file.
        const ToolRun run = RunToolPiped(dir, args, in, dir.File("stdout.img"));
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.expected) {
            EXPECT_EQ(Slurp(dir.File("stdout.img")), Slurp(dir.File(c.expected)));
            // The lines went to stderr, naming the streams.
            const bool fromStdin = c.args[c.args.size() - 2] == "-";
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // "loaded:" line has to be the very first thing on stderr. The newline in the next
            // check makes "saved:" begin a later line.
            EXPECT_EQ(run.err.rfind(fromStdin ? "loaded: <stdin> (" : "loaded: in.bmp (", 0), 0u) << run.err;
            EXPECT_NE(run.err.find("\nsaved: <stdout> ("), std::string::npos) << run.err;
        } else {
            // in.png and in.bmp hold the same pixels, so the result of the BMP serves as the
            // reference here. With the image in a named file, the progress lines have no reason to
            // leave standard output and stderr must stay empty.
            EXPECT_EQ(Slurp(dir.File("x.bmp")), Slurp(dir.File("bmp-x3.bmp")));
            EXPECT_EQ(run.err, "");
        }
    }

    // Input without a known start, nothing at all, and a full disk.
    bmp::WriteFile(dir.File("text"), {'h', 'e', 'l', 'l', 'o'});
    ToolRun run = RunToolPiped(dir, {"-", dir.File("y.bmp")}, dir.File("text"), dir.File("stdout.img"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bitmap-expand: <stdin>: unsupported file type (not a BMP, JPEG, PNG or TIFF file)\n");
    run = RunToolPiped(dir, {"-", dir.File("y.bmp")}, "/dev/null", dir.File("stdout.img"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bitmap-expand: <stdin>: the input is empty (0 bytes)\n");
    // One check covers both failed runs above, as both name y.bmp and nothing else in this test
    // creates it.
    EXPECT_FALSE(fs::exists(dir.File("y.bmp")));
    for (const char* format : {"bmp", "png"}) {
        // On Linux /dev/full refuses each write with ENOSPC, which imitates a full disk without
        // filling one. The wording of the system error is stable because RunToolPiped exports
        // LC_ALL=C.
        run = RunToolPiped(dir, {"--format", format, dir.File("in.bmp"), "-"}, "/dev/null", "/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("bitmap-expand: <stdout>: Stream write error (No space left on device)\n"),
                  std::string::npos)
            << run.err;
    }
}

// Named pipes are still refused as INPUT: only "-" reads a stream.
TEST(CliPipes, ANamedPipeIsRefused) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    // Nobody opens the pipe for writing, so a plain blocking open for reading would wait forever.
    // The tool has to refuse it without such a wait, or this test hangs instead of failing.
    const ToolRun run = RunTool(dir, {dir.File("fifo.bmp"), dir.File("out.bmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bitmap-expand: " + dir.File("fifo.bmp") + ": Cannot open file (Invalid argument)\n");
}

// A damaged or short input still loads, with one warning line; --strict
// makes it an error and writes nothing.
TEST(CliWarnings, DamagedInputsWarnAndStrictRefusesThem) {
    TempDir dir;
    WriteJpeg(dir.File("whole.jpg"), 64, 48);
    const bmp::Bytes jpeg = bmp::ReadFile(dir.File("whole.jpg"));
    bmp::WriteFile(dir.File("short.jpg"),
                   bmp::Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
    WriteBmp24(dir.File("whole.bmp"), 20, 20);
    const bmp::Bytes bmpFile = bmp::ReadFile(dir.File("whole.bmp"));
    // A row of 20 pixels takes 60 bytes without padding, 1200 for the image. Cutting 200 bytes
    // removes three whole rows and 20 bytes of a fourth, and leaves the headers intact.
    bmp::WriteFile(dir.File("short.bmp"), bmp::Bytes(bmpFile.begin(), bmpFile.end() - 200));
    // Only the second of the four pixels has alpha 0; the others are opaque. One transparent pixel
    // must be enough for the warning.
    bmp::WriteFile(dir.File("clear.png"),
                   png::Build({.width = 2,
                               .height = 2,
                               .type = png::Rgba,
                               .samples = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255, 1, 1, 1, 255}}));
    struct Case {
        const char* file;
        const char* warning;
    };
    const Case cases[] = {
        {"short.jpg", "Premature end of JPEG file"},
        {"short.bmp", "the file ends early"},
        {"clear.png", "transparency dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string input = dir.File(c.file);
        // The output of the previous case has to go first, or the check that out.bmp exists would
        // pass even if this run wrote nothing. Removing a file that is not there is no error.
        fs::remove(dir.File("out.bmp"));
        ToolRun run = RunTool(dir, {input, dir.File("out.bmp")});
        EXPECT_EQ(run.status, 0);
        // The decoder's first warning, and how many more it gave.
        const std::string line = "bitmap-expand: " + input + ": warning: " + c.warning;
        EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Two forms are accepted: the bare warning, or the same text followed by " (and " and a
        // count. How many warnings a decoder gives is left open.
        if (run.err != line + "\n") {
            EXPECT_EQ(run.err.rfind(line + " (and ", 0), 0u) << run.err;
        }
        EXPECT_TRUE(fs::exists(dir.File("out.bmp")));

        // Known contents take the place of the output just written, so that a refused run which
        // touches the target shows up, whether it replaces, empties or deletes it.
        bmp::WriteFile(dir.File("out.bmp"), {'o', 'l', 'd'});
        run = RunTool(dir, {"--strict", input, dir.File("out.bmp")});
        EXPECT_EQ(run.status, 1);
        // Under --strict the decoder's text follows the path directly, without the word "warning:
        // " of the normal run.
        EXPECT_EQ(run.err.rfind("bitmap-expand: " + input + ": " + c.warning, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("; refused under --strict\n"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(dir.File("out.bmp")), "old");
    }
    // Whole files say nothing, under --strict too.
    for (const char* whole : {"whole.jpg", "whole.bmp"}) {
        const ToolRun run = RunTool(dir, {"--strict", dir.File(whole), dir.File("out.bmp")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// Splits text at its newlines and leaves them out. The final newline adds no empty entry: "a\nb\n"
// gives "a" and "b", while an empty line in the middle is kept and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// After many inputs the last line on stderr counts them; an unsupported
// input counts as failed and takes no output name from the others.
TEST(CliBatchSummary, CountsSavedAndFailed) {
    TempDir dir;
    WritePngAndBmp(dir, 6, 5);
    fs::create_directory(dir.Path() / "out");
    // A copy of in.png has the pixels of in.bmp, which lets the second batch check out/storm.png
    // against an enlargement of in.bmp.
    fs::copy_file(dir.File("in.png"), dir.File("storm.png"));
    bmp::WriteFile(dir.File("storm.gif"), {1, 2, 3});
    WriteJpeg(dir.File("storm.jpeg"), 8, 8);

    // storm.gif and storm.jpeg share the stem "storm" and so would both lead to out/storm.bmp. The
    // GIF comes first on purpose for the check: it must fail without claiming that name.
    ToolRun run = RunTool(dir, {"--output-dir", dir.File("out"), dir.File("storm.gif"),
                                dir.File("storm.jpeg"), dir.File("in.bmp")});
    EXPECT_EQ(run.status, 1);
    // The whole of stderr is compared, so the saved inputs must add no lines of their own and the
    // summary must come after the error. One failure makes the status 1 although two files were
    // saved.
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "bitmap-expand: " + dir.File("storm.gif") +
                      ": unsupported file type (only .bmp, .jpg, .jpeg, .jpe, .png, .tif and .tiff "
                      "files are read)",
                  "bitmap-expand: 2 saved, 1 failed"}));
    EXPECT_TRUE(fs::exists(dir.File("out/storm.bmp")));

    // --format png: DIR/<name>.png, the pixels of the BMP outputs; M is 0 too.
    run = RunTool(dir, {"--format", "png", "--factor", "3", "--output-dir", dir.File("out"),
                        dir.File("storm.png"), dir.File("in.bmp")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "bitmap-expand: 2 saved, 0 failed\n");
    // Factor 1 turns the PNG into a BMP without enlarging it again, so a.bmp and b.bmp can be
    // compared as files.
    ASSERT_EQ(RunTool(dir, {"--factor", "1", dir.File("out/storm.png"), dir.File("a.bmp")}).status, 0);
    ASSERT_EQ(RunTool(dir, {"--factor", "3", dir.File("in.bmp"), dir.File("b.bmp")}).status, 0);
    EXPECT_EQ(Slurp(dir.File("a.bmp")), Slurp(dir.File("b.bmp")));
    EXPECT_TRUE(fs::exists(dir.File("out/in.png")));

    // One input: no summary.
    run = RunTool(dir, {"--output-dir", dir.File("out"), dir.File("in.bmp")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

}  // namespace

namespace {

// Every output format, streamed a band at a time, is byte for byte the file
// the whole-image job writes (--strict takes that job), into a file and
// into standard output; an uncompressed TIFF holds the BMP's pixels.
TEST(CliFormats, StreamedOutputsAreTheWholeImageJobsFiles) {
    TempDir dir;
    WritePngAndBmp(dir, 37, 23);
    // The extension picks the format and the options vary its settings. The last two formats
    // appear under both spellings of their extension, and out.tiff is stored uncompressed for the
    // pixel comparison after the loops.
    const struct {
        const char* name;
        std::vector<std::string> options;
    } outputs[] = {{"out.bmp", {}},
                   {"out.png", {}},
                   {"out.tif", {}},
                   {"out.tiff", {"--tiff-compression", "none"}},
                   {"out.jpg", {"--quality", "75"}},
                   {"out.jpeg", {}}};
    for (const char* factor : {"1", "2", "3"})
        for (const auto& out : outputs) {
            SCOPED_TRACE(std::string(out.name) + " x" + factor);
            std::vector<std::string> args = out.options;
            args.insert(args.end(), {"--factor", factor, dir.File("in.png")});
            // Both commands start from the same words and differ only in --strict and the output
            // name. The "whole-" prefix keeps the extension, so both runs choose the same format.
            std::vector<std::string> streamed = args, whole = args;
            streamed.push_back(dir.File(out.name));
            whole.insert(whole.begin(), "--strict");
            whole.push_back(dir.File(std::string("whole-") + out.name));
            ASSERT_EQ(RunTool(dir, streamed).status, 0);
            ASSERT_EQ(RunTool(dir, whole).status, 0);
            const std::string file = Slurp(dir.File(out.name));
            EXPECT_EQ(file, Slurp(dir.File(std::string("whole-") + out.name)));

            // Standard output has no extension to go by, so the format must be named. The prefix
            // test on ".tif" catches .tif and .tiff, and what remains, .jpg and .jpeg, is "jpeg".
            const std::string format = fs::path(out.name).extension() == ".bmp"   ? "bmp"
                                       : fs::path(out.name).extension() == ".png" ? "png"
                                       : fs::path(out.name).extension().string().rfind(".tif", 0) == 0
                                           ? "tiff"
                                           : "jpeg";
            std::vector<std::string> piped = out.options;
            piped.insert(piped.end(), {"--format", format, "--factor", factor, dir.File("in.png"), "-"});
            ASSERT_EQ(RunToolPiped(dir, piped, "/dev/null", dir.File("piped")).status, 0);
            // The streamed file has already been compared with the one from --strict, so this ties
            // all three outputs together.
            EXPECT_EQ(Slurp(dir.File("piped")), file);
        }
    // The TIFF without compression against the BMP: the same pixels.
    TBitmap bmp;
    // Every factor writes to the same names, so out.bmp and out.tiff now hold the results of the
    // last one, 3: 111 by 69 pixels from 37 by 23.
    bmp.LoadFromFileAs32(dir.File("out.bmp"));
    const RegularFile tiffFile(dir.File("out.tiff"));
    const auto tiff = OpenTiffRowSource(tiffFile);
    ASSERT_EQ(tiff->Width(), bmp.Width());
    ASSERT_EQ(tiff->Height(), bmp.Height());
    std::vector<std::uint32_t> row(static_cast<std::size_t>(bmp.Width()));
    for (int y = 0; y < bmp.Height(); ++y) {
        // The arguments are the same for each y, so the source itself has to move on by one row
        // per call, in the order in which ScanLine counts them.
        tiff->ReadRows(reinterpret_cast<std::uint8_t*>(row.data()), 0, 1);
        const auto* want = static_cast<const std::uint32_t*>(bmp.ScanLine(y));
        // The top byte is masked off on the BMP side only, so the TIFF row must deliver it as
        // zero. Asserting stops at the first wrong pixel instead of reporting thousands.
        for (int x = 0; x < bmp.Width(); ++x) ASSERT_EQ(row[x], want[x] & 0xFFFFFFu) << x << "," << y;
    }
}

TEST(CliFormats, OptionsOfAnotherFormatAreUsageErrors) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 4, 4);
    // Each case breaks one rule: a valid value with the wrong kind of output, or a bad value where
    // the output would suit the option. 101 lies just above the accepted range of --quality.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--quality", "50", "in.bmp", "out.png"},
         "bitmap-expand: option '--quality' needs JPEG output (a .jpg or .jpeg OUTPUT, or '--format jpeg')"},
        {{"--tiff-compression", "lzw", "in.bmp", "out.jpg"},
         "bitmap-expand: option '--tiff-compression' needs TIFF output (a .tif or .tiff OUTPUT, or '--format "
         "tiff')"},
        {{"--quality", "101", "in.bmp", "out.jpg"}, "bitmap-expand: invalid value for --quality: '101'"},
        {{"--tiff-compression", "zip", "in.bmp", "out.tif"},
         "bitmap-expand: invalid value for --tiff-compression: 'zip' (none, deflate or lzw)"},
        {{"--format", "gif", "in.bmp", "-"},
         "bitmap-expand: invalid value for --format: 'gif' (bmp, png, tiff or jpeg)"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(dir, c.args);
        // Status 2 marks a wrong command line, as opposed to the 1 of an input or output that
        // fails.
        EXPECT_EQ(run.status, 2);
        // Only the first line is fixed by the test; whatever the tool prints after it is ignored.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
    }
}

}  // namespace
