// bitmap-expand end to end: files made here, the tool run as a process, its
// output compared with what the units give for the same input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "file_job.h"
#include "tool_run.h"
#include "version.h"

namespace {

using namespace tool;

// Checks single runs of the tool from outside: the status, the text on both streams and the bytes
// of the output. Two tables drive the enlargement and failure suites; each row becomes a test that
// makes its own temporary folder and inputs, builds the arguments and runs the tool once. A
// success is compared with ExpectedFile, a failure with its text and its status: 2 when the
// command line or a setting is refused, 1 when the work itself fails. The remaining tests set up
// special surroundings, such as a locale, a full device, a terminal or a memory limit, often
// through shell text placed before the command.
struct EnlargeCase {
    const char* name;
    const char* input;  // the extension picks the reader, in any letter case
    std::vector<std::string> options;
    int factor;
};

// GoogleTest finds this by its name and argument type and uses it to show the row in messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const EnlargeCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each test makes its own folder, so the rows can run in any order or alone.
class CliEnlarge : public testing::TestWithParam<EnlargeCase> {};

TEST_P(CliEnlarge, WritesTheEnginesResult) {
    const EnlargeCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.File(c.input);
    // One answer decides both which kind of file is written and how the expected one is made, so
    // PHOTO.JPG and photo.JPE hold real JPEG data.
    const bool jpeg = FormatOfName(input) == ImageFormat::Jpeg;
    if (jpeg)
        WriteJpeg(input, 13, 9);
    else
        WriteBmp24(input, 13, 9);

    std::vector<std::string> args = c.options;
    args.push_back(input);
    args.push_back(dir.File("out.bmp"));
    const ToolRun run = RunTool(dir, args);
    // Stops on failure, because the output compared below may then not exist.
    ASSERT_EQ(run.status, 0) << run.err;
    // A single run that succeeds writes nothing to stderr, unlike the batch form with its closing
    // count.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(IsTimeLine(run.LastLine())) << run.LastLine();
    // ExpectedFile is told the factor but not the other options, so the row with --reference must
    // give the same bytes as the plain x3 row.
    EXPECT_EQ(Slurp(dir.File("out.bmp")), ExpectedFile(dir, input, jpeg, c.factor));
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only. The first two rows differ only in leaving out --factor, which fixes the
// default at 2.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliEnlarge,
    testing::Values(EnlargeCase{"default_factor", "in.bmp", {}, 2},
                    EnlargeCase{"x2", "in.bmp", {"--factor", "2"}, 2},
                    EnlargeCase{"x3", "in.bmp", {"--factor=3"}, 3},
                    EnlargeCase{"x3_reference_kernels", "in.bmp", {"--reference", "--factor", "3"}, 3},
                    EnlargeCase{"x1_converts", "in.bmp", {"--factor", "1"}, 1},
                    EnlargeCase{"upper_case_bmp", "IN.BMP", {"--factor", "3"}, 3},
                    EnlargeCase{"upper_case_jpg", "PHOTO.JPG", {"--factor", "2"}, 2},
                    EnlargeCase{"jpg_decoder_check", "photo.jpg", {"--factor", "1"}, 1},
                    EnlargeCase{"jpeg_extension", "photo.jpeg", {"--factor", "3"}, 3},
                    EnlargeCase{"jpe_extension", "photo.JPE", {"--factor", "2"}, 2}),
    [](const testing::TestParamInfo<EnlargeCase>& p) { return p.param.name; });

TEST(CliTiming, RepeatReportsMinimumAndMedian) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 40, 30);
    const ToolRun run =
        RunTool(dir, {"--repeat", "5", "--factor", "3", dir.File("in.bmp"), dir.File("out.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Split at spaces, the line must be six words: "time", "(microsecs):", "min", a value,
    // "median", a value.
    std::istringstream last(run.LastLine());
    std::string time, unit, min, minValue, median, medianValue, rest;
    last >> time >> unit >> min >> minValue >> median >> medianValue;
    // The two values are left out of the rebuilt text, so the fixed words are compared exactly
    // while the times stay free.
    ASSERT_EQ(time + " " + unit + " " + min + " " + median, "time (microsecs): min median") << run.LastLine();
    // Reading a seventh word has to fail: nothing may follow the median.
    ASSERT_FALSE(last >> rest) << run.LastLine();
    // A negative result stands for no usable time here, so it is ruled out before the two values
    // are compared.
    ASSERT_GE(TimeValue(minValue), 0) << run.LastLine();
    EXPECT_LE(TimeValue(minValue), TimeValue(medianValue)) << run.LastLine();
    // Five rounds leave the same file as one would.
    EXPECT_EQ(Slurp(dir.File("out.bmp")), ExpectedFile(dir, dir.File("in.bmp"), false, 3));
}

// The time keeps the decimal separator of the user's numeric locale. The
// German locale is compiled into the test's folder, so the machine needs
// only the locale sources.
TEST(CliTiming, TimeTakesTheLocalesDecimalSeparator) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 6, 5);
    const std::string locales = dir.File("locales");
    std::filesystem::create_directory(locales);
    // The folder is named after the locale because glibc looks for a folder of that name below
    // LOCPATH, which the runs further down set.
    const std::string compile =
        "localedef -i de_DE -f UTF-8 " + Quote(locales + "/de_DE.UTF-8") + " >/dev/null 2>&1";
    // A machine without localedef or the German sources skips the test instead of failing it.
    if (std::system(compile.c_str()) != 0) GTEST_SKIP() << "the de_DE locale cannot be compiled here";

    // The environment is shell text run before the tool, so each entry has to end in "; " or be
    // empty.
    struct Case {
        const char* environment;
        char separator;
    };
    // LC_ALL overrides LC_NUMERIC, which overrides LANG. So the third row must drop LC_ALL before
    // LC_NUMERIC counts, and there it beats LANG=C and gives a comma. In the last row the locale
    // cannot be set, and the point of the C locale stays.
    const Case cases[] = {
        {"", '.'},  // the tests' C locale
        {"export LC_ALL=de_DE.UTF-8; ", ','},
        {"unset LC_ALL; export LANG=C LC_NUMERIC=de_DE.UTF-8; ", ','},
        {"export LC_NUMERIC=de_DE.UTF-8; ", '.'},          // LC_ALL=C wins
        {"unset LC_ALL; export LANG=xx_XX.UTF-8; ", '.'},  // not installed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        // The shell expansion keeps sanitizer options that are already set and adds the colon only
        // then: unset gives "detect_leaks=0", "a=1" gives "a=1:detect_leaks=0". The row's own
        // settings come last.
        const ToolRun run =
            RunTool(dir, {"--repeat", "2", dir.File("in.bmp"), dir.File("out.bmp")},
                    // glibc keeps the LOCPATH it searched in a buffer it never
                    // frees: not a leak of ours, so not one to report here.
                    "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" LOCPATH=" +
                        Quote(locales) + "; " + c.environment);
        ASSERT_EQ(run.status, 0) << run.err;
        // A copy, because the separators are rewritten below; messages print run.LastLine() to
        // show the line as the tool wrote it.
        std::string line = run.LastLine();
        // Besides checking the start of the line, this makes sure that the substr below begins
        // inside it.
        ASSERT_EQ(line.rfind("time (microsecs): min ", 0), 0u) << line;
        // The other separator may appear nowhere in the line, so a mix of both, or a thousands
        // separator, fails too.
        const std::string other = c.separator == '.' ? "," : ".";
        EXPECT_EQ(line.find(other), std::string::npos) << line;
        // Both times, with the separator as the C locale's point.
        for (std::size_t at; (at = line.find(c.separator)) != std::string::npos;) line[at] = '_';
        // The change goes through '_' because each loop runs until its character is gone:
        // replacing '.' by '.' directly would never end. "12,5" becomes "12_5" and then "12.5".
        for (std::size_t at; (at = line.find('_')) != std::string::npos;) line[at] = '.';
        std::istringstream words(line.substr(std::strlen("time (microsecs): min ")));
        std::string min, median, medianValue;
        words >> min >> median >> medianValue;
        EXPECT_GE(TimeValue(min), 0) << run.LastLine();
        EXPECT_EQ(median, "median");
        EXPECT_GE(TimeValue(medianValue), 0) << run.LastLine();
    }
}

// One row of the failure table. The status also selects how strictly err is compared: 2 looks at
// the first line only, any other value at the whole text.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    int status;
    const char* err;  // exact stderr, or its first line for usage errors; "@" as above
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailures : public testing::TestWithParam<FailureCase> {};

// Errors name the file they concern; a failed run leaves OUTPUT as it was.
TEST_P(CliFailures, ReportOnStderrWithTheirStatus) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // Every row gets the same set of files, whether it uses them or not, so a new row needs only
    // its arguments and the expected text.
    WriteBmp24(dir.File("in.bmp"), 4, 4);
    // Five pixels wide and one high; column.bmp is the reverse. They are separate files because
    // the tool reports them with different messages.
    WriteBmp24(dir.File("row.bmp"), 5, 1);
    WriteBmp24(dir.File("column.bmp"), 1, 5);
    bmp::WriteFile(dir.File("empty.bmp"), {});
    bmp::WriteFile(dir.File("empty.png"), {});
    bmp::WriteFile(dir.File("empty.jpg"), {});
    // The bytes of a valid BMP under a .jpg name, which the JPEG reader has to refuse.
    bmp::WriteFile(dir.File("bitmap.jpg"), bmp::ReadFile(dir.File("in.bmp")));
    // An output from before the run. Any run that empties, replaces or removes it is caught by the
    // last check of the test.
    bmp::WriteFile(dir.File("out.bmp"), {'o', 'l', 'd'});
    const std::string folder = dir.Path().string();
    auto expand = [&](std::string s) {
        // Replaces one '@' at a time until none is left, so the folder's own path must not contain
        // one. With the folder /tmp/t, "@/in.bmp" becomes "/tmp/t/in.bmp".
        for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, folder);
        return s;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));

    const ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.status, c.status);
    // Usage errors go on after their first line, so the text is cut at the first newline. For the
    // others stderr must be this one line with its newline and nothing else.
    if (c.status == 2)
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), expand(c.err));
    else
        EXPECT_EQ(run.err, expand(c.err) + "\n");
    // Checked for every row, also for those that never name out.bmp.
    EXPECT_EQ(Slurp(dir.File("out.bmp")), "old");
}

// An unsupported name has status 1 as INPUT but 2 as OUTPUT. Neither in.gif nor in is ever
// created, yet both are reported for their type, so the name is judged before the file is opened.
// With the default factor of 2, the one-row and the one-column image fail with different messages.
// The path "@/" ends in a slash and so has no extension, which makes it a usage error like "@".
INSTANTIATE_TEST_SUITE_P(
    Errors, CliFailures,
    testing::Values(
        FailureCase{"no_arguments", {}, 2, "bitmap-expand: missing INPUT or OUTPUT"},
        FailureCase{"one_argument", {"@/in.bmp"}, 2, "bitmap-expand: missing INPUT or OUTPUT"},
        FailureCase{"three_arguments", {"a.bmp", "b.bmp", "c.bmp"}, 2, "bitmap-expand: too many arguments"},
        FailureCase{"factor_4",
                    {"--factor", "4", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: invalid value for --factor: '4'"},
        FailureCase{"threads_0",
                    {"--threads", "0", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: invalid value for --threads: '0'"},
        FailureCase{"threads_not_a_number",
                    {"--threads=two", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: invalid value for --threads: 'two'"},
        FailureCase{"factor_missing_value",
                    {"@/in.bmp", "@/out.bmp", "--factor"},
                    2,
                    "bitmap-expand: option '--factor' needs a value"},
        FailureCase{"repeat_0",
                    {"--repeat", "0", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: invalid value for --repeat: '0'"},
        FailureCase{"repeat_text",
                    {"--repeat=x", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: invalid value for --repeat: 'x'"},
        FailureCase{"unknown_option",
                    {"--scale", "2", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: unknown option '--scale'"},
        FailureCase{"jobs_without_output_dir",
                    {"--jobs", "2", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: option '--jobs' needs '--output-dir'"},
        FailureCase{"jobs_0",
                    {"--jobs", "0", "--output-dir", "@", "@/in.bmp"},
                    2,
                    "bitmap-expand: invalid value for --jobs: '0'"},
        FailureCase{"output_dir_without_inputs", {"--output-dir", "@"}, 2, "bitmap-expand: missing INPUT"},
        FailureCase{"gif",
                    {"@/in.gif", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/in.gif: unsupported file type (only .bmp, .jpg, .jpeg, .jpe, .png, "
                    ".tif and .tiff "
                    "files are read)"},
        FailureCase{"no_extension",
                    {"@/in", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/in: unsupported file type (only .bmp, .jpg, .jpeg, .jpe, .png, .tif "
                    "and .tiff files "
                    "are read)"},
        FailureCase{"output_gif",
                    {"@/in.bmp", "@/out.gif"},
                    2,
                    "bitmap-expand: cannot write '@/out.gif': OUTPUT must end in .bmp, .png, .tif, .tiff, "
                    ".jpg or .jpeg, or be -"},
        FailureCase{"output_without_extension",
                    {"@/in.bmp", "@/out"},
                    2,
                    "bitmap-expand: cannot write '@/out': OUTPUT must end in .bmp, .png, .tif, .tiff, .jpg "
                    "or .jpeg, or be -"},
        FailureCase{"format_against_extension",
                    {"--format", "png", "@/in.bmp", "@/out.bmp"},
                    2,
                    "bitmap-expand: option '--format' does not match OUTPUT's extension"},
        FailureCase{"format_gif",
                    {"--format", "gif", "@/in.bmp", "-"},
                    2,
                    "bitmap-expand: invalid value for --format: 'gif' (bmp, png, tiff or jpeg)"},
        FailureCase{"png_level_10",
                    {"--png-level", "10", "@/in.bmp", "@/out.png"},
                    2,
                    "bitmap-expand: invalid value for --png-level: '10'"},
        FailureCase{
            "png_level_for_bmp",
            {"--png-level", "3", "@/in.bmp", "@/out.bmp"},
            2,
            "bitmap-expand: option '--png-level' needs PNG output (a .png OUTPUT, or '--format png')"},
        FailureCase{"stdin_in_batch",
                    {"--output-dir", "@", "-"},
                    2,
                    "bitmap-expand: '-' (standard input) is read in the single-file form only"},
        FailureCase{"missing_input",
                    {"@/nothing.bmp", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/nothing.bmp: Cannot open file (No such file or directory)"},
        FailureCase{"missing_jpg",
                    {"@/nothing.jpg", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/nothing.jpg: Cannot open file (No such file or directory)"},
        FailureCase{"bmp_named_jpg",
                    {"@/bitmap.jpg", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/bitmap.jpg: JPEG error #53 (Not a JPEG file: starts with 0x42 0x4d)"},
        FailureCase{"one_row",
                    {"@/row.bmp", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/row.bmp: Scan line index out of range"},
        FailureCase{"one_column",
                    {"@/column.bmp", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/column.bmp: The image must be at least 2 by 2 pixels to be enlarged"},
        // An empty input reads alike in every format.
        FailureCase{"empty_x1",
                    {"--factor", "1", "@/empty.bmp", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/empty.bmp: the input is empty (0 bytes)"},
        FailureCase{"empty_x3",
                    {"--factor", "3", "@/empty.bmp", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/empty.bmp: the input is empty (0 bytes)"},
        FailureCase{"empty_png",
                    {"@/empty.png", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/empty.png: the input is empty (0 bytes)"},
        FailureCase{"empty_jpg",
                    {"@/empty.jpg", "@/out.bmp"},
                    1,
                    "bitmap-expand: @/empty.jpg: the input is empty (0 bytes)"},
        // The output is checked before the input is read: the broken input
        // is never reached.
        FailureCase{"output_folder_missing",
                    {"@/bitmap.jpg", "@/no/out.bmp"},
                    1,
                    "bitmap-expand: @/no/out.bmp: Cannot create file (No such file or directory)"},
        FailureCase{"output_folder_a_file",
                    {"@/bitmap.jpg", "@/in.bmp/out.bmp"},
                    1,
                    "bitmap-expand: @/in.bmp/out.bmp: Cannot create file (Not a directory)"},
        FailureCase{"input_folder",
                    {"@", "@/out.bmp"},
                    1,
                    "bitmap-expand: @: unsupported file type (only .bmp, .jpg, .jpeg, .jpe, .png, .tif and "
                    ".tiff files are "
                    "read)"},
        FailureCase{"output_folder",
                    {"@/in.bmp", "@"},
                    2,
                    "bitmap-expand: cannot write '@': OUTPUT must end in .bmp, .png, .tif, .tiff, .jpg or "
                    ".jpeg, or be -"},
        FailureCase{"output_folder_named_bmp",
                    {"@/in.bmp", "@/"},
                    2,
                    "bitmap-expand: cannot write '@/': OUTPUT must end in .bmp, .png, .tif, .tiff, .jpg or "
                    ".jpeg, or be -"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// A full disk: the device behind the output says why the write failed. (As
// root the node is a private copy of /dev/full, so a regression cannot
// replace the system's own.)
TEST(CliFaults, AFullDiskIsNamedAsTheCause) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 4, 4);
    std::string device = "/dev/full";
    // Only root may create a device node, so other users go through the system's /dev/full, which
    // they cannot replace.
    if (::geteuid() == 0) {
        device = dir.File("full");
        // Character device 1, 7 is /dev/full on Linux: every write to it fails with "No space left
        // on device".
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
    }
    // The output is named by its extension, so a link named .bmp leads there.
    const std::string output = dir.File("full.bmp");
    // The device has no extension of its own and would be refused as OUTPUT by its name; the link
    // supplies one, and the error names the link as it was given.
    std::filesystem::create_symlink(device, output);
    const ToolRun run = RunTool(dir, {dir.File("in.bmp"), output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bitmap-expand: " + output + ": Stream write error (No space left on device)\n");
    // The input was loaded, but there is no saved line and no time: the run failed while writing.
    EXPECT_EQ(run.out, "loaded: in.bmp (4 by 4)\n");
}

// Image bytes are never written onto a terminal (a pseudo-terminal's
// master side here).
TEST(CliPipes, RefusesATerminal) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 4, 4);
    // Opening /dev/ptmx makes a fresh pseudo-terminal, so the test does not depend on being
    // started from a terminal itself. The input is a valid image, which leaves the destination as
    // the only reason to refuse.
    const ToolRun terminal = RunToolPiped(dir, {dir.File("in.bmp"), "-"}, "/dev/null", "/dev/ptmx");
    // Counted as a usage error, since another command line or redirection cures it.
    EXPECT_EQ(terminal.status, 2);
    EXPECT_EQ(
        terminal.err,
        "bitmap-expand: image data not written to a terminal; redirect standard output or name an OUTPUT "
        "file\n");
}

TEST(CliUsage, HelpPrintsUsageAndSucceeds) {
    TempDir dir;
    const ToolRun run = RunTool(dir, {"--help"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 tests whether the text starts with this line. The rest of the help is
    // left open, so options can be added without changing the test.
    EXPECT_EQ(run.out.rfind("usage: bitmap-expand [OPTION]... INPUT OUTPUT\n", 0), 0u);
    EXPECT_EQ(run.err, "");
}

TEST(CliUsage, VersionPrintsNameAndVersion) {
    TempDir dir;
    const ToolRun run = RunTool(dir, {"--version"});
    EXPECT_EQ(run.status, 0);
    // Takes the version from the macro, so a new version needs no change here. The std::string is
    // needed because two string literals cannot be joined with +.
    EXPECT_EQ(run.out, std::string("bitmap-expand ") + BMX_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

// A mistyped set name is refused before anything is read or written.
TEST(CliUsage, UnknownForcedInstructionSetIsAUsageError) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 4, 4);
    // The value is avx512 with two digits swapped. The export is run by the shell before the tool,
    // so the setting reaches it through its environment.
    const ToolRun run =
        RunTool(dir, {dir.File("in.bmp"), dir.File("out.bmp")}, "export BMX_FORCE_ISA=avx521; ");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "bitmap-expand: unknown BMX_FORCE_ISA value 'avx521' (valid: reference, sse2, avx2, avx512, "
              "avx512vbmi2, neon)\n");
    // The input is valid, so an output file here would mean that the work had started in spite of
    // the refusal.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
}

// BMX_THREADS that is no count is refused as a mistyped set name is; a
// valid one, or --threads, gives the same file as one thread.
TEST(CliUsage, ThreadSettings) {
    TempDir dir;
    WriteBmp24(dir.File("in.bmp"), 300, 200);
    // Zero lies just below the range of 1 to 4096 that the message gives.
    const ToolRun refused = RunTool(dir, {dir.File("in.bmp"), dir.File("out.bmp")}, "export BMX_THREADS=0; ");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "bitmap-expand: BMX_THREADS=0 is not a thread count (a whole number from 1 to 4096)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));

    // The file made with one thread is the reference for the two that follow. Each run must
    // succeed, or there would be no file to compare.
    ASSERT_EQ(
        RunTool(dir, {"--factor", "3", "--threads", "1", dir.File("in.bmp"), dir.File("one.bmp")}).status, 0);
    ASSERT_EQ(
        RunTool(dir, {"--factor", "3", "--threads", "5", dir.File("in.bmp"), dir.File("five.bmp")}).status,
        0);
    // No --threads here, so the count comes from the environment alone.
    ASSERT_EQ(
        RunTool(dir, {"--factor", "3", dir.File("in.bmp"), dir.File("env.bmp")}, "export BMX_THREADS=3; ")
            .status,
        0);
    // The files are compared with one another, not with ExpectedFile: this shows that the number
    // of threads does not change the result, while its correctness is the matter of the
    // enlargement tests.
    EXPECT_EQ(Slurp(dir.File("five.bmp")), Slurp(dir.File("one.bmp")));
    EXPECT_EQ(Slurp(dir.File("env.bmp")), Slurp(dir.File("one.bmp")));
}

// A header may claim up to 65 500 by 65 500 pixels in a file of a few
// hundred bytes; when memory does not allow the raster, the tool says so.
TEST(CliMemory, HugeImageIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves a huge range of addresses at the start, so under ulimit -v the tool
    // would fail before reaching the code under test.
    GTEST_SKIP() << "address-space limits do not mix with the address sanitizer";
#else
    TempDir dir;
    // A small valid JPEG is the base; only the size in its header is changed, so the file stays
    // tiny while claiming a huge picture.
    WriteJpeg(dir.File("huge.jpg"), 16, 16);
    bmp::Bytes file = bmp::ReadFile(dir.File("huge.jpg"));
    // Patch the frame header (SOF0: FF C0, length, precision, height, width).
    for (std::size_t i = 0; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // From i the bytes are the marker (2), the length (2), the precision (1), then height
            // and width, each two bytes with the high one first. 0xFF 0xDC is 255 * 256 + 220 = 65
            // 500.
            file[i + 5] = 0xFF, file[i + 6] = 0xDC, file[i + 7] = 0xFF, file[i + 8] = 0xDC;
            // Only the first match is patched; the same two bytes found later could belong to
            // something else.
            break;
        }
    bmp::WriteFile(dir.File("huge.jpg"), file);

    // The whole-image job (--strict reads the input whole) cannot hold it.
    const ToolRun whole =
        RunTool(dir, {"--strict", dir.File("huge.jpg"), dir.File("out.bmp")}, "ulimit -v 4000000; ");
    // ulimit -v counts in units of 1024 bytes, so the limit is 4 096 000 000 bytes. At a single
    // byte per pixel, 65 500 by 65 500 already needs 4 290 250 000, so the raster cannot fit
    // whatever its format.
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "bitmap-expand: " + dir.File("huge.jpg") + ": Out of system resources\n");
    // The stream would not hold it, but no BMP can: refused from the header.
    const ToolRun streamed = RunTool(dir, {dir.File("huge.jpg"), dir.File("out.bmp")}, "ulimit -v 4000000; ");
    EXPECT_EQ(streamed.status, 1);
    // The error names the output, not the input, because the result is what cannot exist. Doubled,
    // the picture is 131 000 by 131 000; at three bytes a pixel that is about 51 billion bytes,
    // while a BMP header keeps the file size in 32 bits, which end near 4.29 billion.
    EXPECT_EQ(streamed.err, "bitmap-expand: " + dir.File("out.bmp") + ": " + kBmpTooLargeText + "\n");
#endif
}

}  // namespace
