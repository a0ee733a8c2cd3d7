// The batch form of bitmap-expand: many files in one run, several at once,
// each output the file a single run writes, failures reported and skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_options.h"
#include "tool_run.h"

namespace {

using namespace tool;
namespace fs = std::filesystem;

// Gives the tool's batch form sets of small images in a temporary folder and checks its exit
// status, its two output streams and the files it leaves. The inputs are written first and their
// paths, kept in list order, go with an output folder to the helper that starts the run; the
// expected bytes come from ExpectedFile. The tool does not make the output folder, so a test that
// wants a success has to create it beforehand. Two parts stand apart: the sharing of cores is
// tested by calling ShareCores directly, and the progress line by running the tool on a
// pseudo-terminal.
struct Input {
    std::string name;  // the extension picks the reader
    int width, height;
};

// Writes the inputs into `folder` and returns their paths.
std::vector<std::string> WriteInputs(const fs::path& folder, const std::vector<Input>& inputs) {
    // Makes missing parents and accepts a folder that exists, so a test may pass the temporary
    // folder itself or a new one below it.
    fs::create_directories(folder);
    std::vector<std::string> paths;
    // Each BMP is given a seed of its own; a JPEG takes none and does not advance it. For a.bmp,
    // b.jpg, C.BMP the seeds are 7, none and 8.
    std::uint32_t seed = 7;
    for (const Input& in : inputs) {
        const std::string path = (folder / in.name).string();
        // Letter case does not matter, so d.JPG gets JPEG data. Only .jpg counts here: an input
        // named .jpeg would be filled with BMP data.
        if (LowerCaseAscii(ExtractFileExt(path)) == ".jpg")
            WriteJpeg(path, in.width, in.height);
        else
            WriteBmp24(path, in.width, in.height, seed++);
        paths.push_back(path);
    }
    return paths;
}

// Returns the lines without their newlines. A newline at the end adds no empty line, but a blank
// line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Tests that count lines rely on
// this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// "saved: OUT (W by H) time (microsecs): T" without its time.
std::string WithoutTime(const std::string& line) { return line.substr(0, line.find(" time (microsecs): ")); }

// The options are taken by value because the folder and the inputs are appended to them. The order
// of the inputs is kept, since the tests compare output lines and refusals by position.
ToolRun Batch(const TempDir& dir, std::vector<std::string> options, const std::string& outDir,
              const std::vector<std::string>& inputs) {
    options.push_back("--output-dir");
    options.push_back(outDir);
    options.insert(options.end(), inputs.begin(), inputs.end());
    return RunTool(dir, options);
}

TEST(CliBatch, EveryOutputIsTheFileASingleRunWrites) {
    TempDir dir;
    // The names cover both readers, upper-case extensions and a name with two dots; with two jobs,
    // twelve files of different sizes need not finish in the order given.
    const std::vector<Input> inputs = {{"a.bmp", 13, 9},  {"b.jpg", 16, 16},   {"C.BMP", 2, 2},
                                       {"d.JPG", 33, 7},  {"e.f.bmp", 40, 41}, {"g.bmp", 64, 3},
                                       {"h.bmp", 3, 64},  {"i.jpg", 9, 13},    {"j.bmp", 80, 60},
                                       {"k.bmp", 17, 17}, {"l.jpg", 48, 40},   {"m.bmp", 5, 5}};
    const auto paths = WriteInputs(dir.Path() / "in", inputs);
    fs::create_directory(dir.Path() / "out");
    const ToolRun run = Batch(dir, {"--factor", "3", "--jobs", "2"}, dir.File("out"), paths);
    // Stops here on failure, as the checks below need every output file and its line.
    ASSERT_EQ(run.status, 0) << run.err;
    // Not a terminal: no progress line, only the count.
    EXPECT_EQ(run.err, "bitmap-expand: 12 saved, 0 failed\n");

    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), inputs.size()) << run.out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = inputs[i].name;
        // Only the last extension is replaced, always by a lower-case .bmp: b.jpg becomes b.bmp,
        // C.BMP becomes C.bmp and e.f.bmp stays e.f.bmp.
        const std::string out = dir.File("out/" + name.substr(0, name.rfind('.')) + ".bmp");
        const bool jpeg = LowerCaseAscii(ExtractFileExt(name)) == ".jpg";
        EXPECT_EQ(Slurp(out), ExpectedFile(dir, paths[i], jpeg, 3)) << name;
        // In the order of the inputs, whichever finished first.
        EXPECT_EQ(WithoutTime(lines[i]), "saved: " + out + " (" + std::to_string(3 * inputs[i].width) +
                                             " by " + std::to_string(3 * inputs[i].height) + ")");
        // The time changes from run to run, so only its form is checked. A line without the time
        // text makes substr throw, which also fails the test.
        EXPECT_TRUE(IsTimeLine(lines[i].substr(lines[i].find("time (microsecs): ")))) << lines[i];
    }
}

TEST(CliBatch, FailingFilesAreReportedAndTheRestGoOn) {
    TempDir dir;
    const auto good = WriteInputs(dir.Path(), {{"first.bmp", 8, 8}, {"last.jpg", 8, 8}});
    bmp::WriteFile(dir.File("empty.bmp"), {});
    // A BMP under a .jpg name: the reader is picked by the extension, so the JPEG reader meets the
    // bytes 0x42 0x4d ("BM") and refuses them.
    bmp::WriteFile(dir.File("fake.jpg"), bmp::ReadFile(good[0]));
    WriteBmp24(dir.File("thin.bmp"), 1, 9);
    fs::create_directory(dir.Path() / "out");
    // The good files stand first and last, so the last one shows that the run went on past five
    // failures. missing.bmp and notes.txt are never created; the latter is still reported for its
    // type, not for being absent.
    const std::vector<std::string> inputs = {good[0],
                                             dir.File("missing.bmp"),
                                             dir.File("empty.bmp"),
                                             dir.File("fake.jpg"),
                                             dir.File("notes.txt"),
                                             dir.File("thin.bmp"),
                                             good[1]};
    const ToolRun run = Batch(dir, {"--jobs", "2"}, dir.File("out"), inputs);
    EXPECT_EQ(run.status, 1);

    auto errors = Lines(run.err);
    // back() and pop_back() below need at least one line.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "bitmap-expand: 2 saved, 5 failed");
    errors.pop_back();
    // The count has to be the last line, so it is checked and removed first. The rest are sorted
    // because two jobs may report their failures in either order.
    std::sort(errors.begin(), errors.end());
    const std::string p = "bitmap-expand: " + dir.Path().string() + "/";
    std::vector<std::string> expected = {
        p + "empty.bmp: the input is empty (0 bytes)",
        p + "fake.jpg: JPEG error #53 (Not a JPEG file: starts with 0x42 0x4d)",
        p + "missing.bmp: Cannot open file (No such file or directory)",
        p + "notes.txt: unsupported file type (only .bmp, .jpg, .jpeg, .jpe, .png, .tif and .tiff files are "
            "read)",
        p + "thin.bmp: The image must be at least 2 by 2 pixels to be enlarged"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(errors, expected);

    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "out"))
        written.push_back(entry.path().string());
    // A folder is listed in no fixed order. Comparing the whole list also shows that the failed
    // inputs left no file behind.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{dir.File("out/first.bmp"), dir.File("out/last.bmp")}));
    EXPECT_EQ(Slurp(dir.File("out/first.bmp")), ExpectedFile(dir, good[0], false, 2));
    EXPECT_EQ(Slurp(dir.File("out/last.bmp")), ExpectedFile(dir, good[1], true, 2));
    // A failed file has no line on stdout; only the two saved ones do.
    EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
}

// The first input keeps its output; a later one that would replace it, or
// one whose output is an input of the run, is refused before anything runs.
TEST(CliBatch, OutputsThatWouldOverwriteOutputsOrInputsAreRefused) {
    TempDir dir;
    const auto a = WriteInputs(dir.Path() / "a", {{"x.bmp", 6, 6}});
    const auto b = WriteInputs(dir.Path() / "b", {{"x.jpg", 8, 8}, {"X.bmp", 5, 5}});
    const auto kept = WriteInputs(dir.Path() / "out", {{"y.bmp", 4, 4}});
    // Read before the run, to show afterwards that the refused input was left alone.
    const std::string original = Slurp(kept[0]);
    // Output names in turn: x.bmp is free; x.jpg maps to x.bmp again and is refused; X.bmp differs
    // in letter case and is free; y.bmp would land on itself; the repeated first input meets its
    // own earlier output. That makes 2 saved and 3 failed.
    const std::vector<std::string> inputs = {a[0], b[0], b[1], kept[0], a[0]};
    const ToolRun run = Batch(dir, {}, dir.File("out"), inputs);
    EXPECT_EQ(run.status, 1);
    const std::string out = dir.File("out/");
    // Not sorted, unlike the failures of running jobs: the refusals are expected in the order of
    // the inputs.
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "bitmap-expand: " + b[0] + ": " + out + "x.bmp would overwrite the output of " + a[0],
                  "bitmap-expand: " + kept[0] + ": " + out + "y.bmp would overwrite the input " + kept[0],
                  "bitmap-expand: " + a[0] + ": " + out + "x.bmp would overwrite the output of " + a[0],
                  "bitmap-expand: 2 saved, 3 failed",
              }));
    EXPECT_EQ(Slurp(out + "x.bmp"), ExpectedFile(dir, a[0], false, 2));
    EXPECT_EQ(Slurp(out + "X.bmp"), ExpectedFile(dir, b[1], false, 2));
    EXPECT_EQ(Slurp(kept[0]), original);
}

TEST(CliBatch, OneJobAndTwoJobsWriteTheSameBytes) {
    TempDir dir;
    std::vector<Input> inputs;
    // Every fourth file is a JPEG, five in all, and the sizes run from 20 by 50 to 77 by 31.
    for (int i = 0; i < 20; ++i)
        inputs.push_back({"f" + std::to_string(i) + (i % 4 == 0 ? ".jpg" : ".bmp"), 20 + 3 * i, 50 - i});
    const auto paths = WriteInputs(dir.Path() / "in", inputs);
    fs::create_directory(dir.Path() / "one");
    fs::create_directory(dir.Path() / "two");
    const ToolRun one = Batch(dir, {"--factor", "3", "--jobs", "1"}, dir.File("one"), paths);
    // Written as --jobs=2, so the joined spelling of the option is covered as well.
    const ToolRun two = Batch(dir, {"--factor", "3", "--jobs=2"}, dir.File("two"), paths);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    for (const Input& in : inputs) {
        const std::string name = in.name.substr(0, in.name.rfind('.')) + ".bmp";
        EXPECT_EQ(Slurp(dir.File("one/" + name)), Slurp(dir.File("two/" + name))) << name;
    }
    const auto oneLines = Lines(one.out), twoLines = Lines(two.out);
    ASSERT_EQ(oneLines.size(), twoLines.size());
    for (std::size_t i = 0; i < oneLines.size(); ++i) {
        std::string expected = WithoutTime(oneLines[i]);
        // Apart from the times, the lines may differ only in the output folder, so the first run's
        // folder is exchanged for the second's before comparing.
        expected.replace(expected.find("/one/"), 5, "/two/");
        EXPECT_EQ(WithoutTime(twoLines[i]), expected);
    }
}

// Files at once times threads per file never exceed the cores: the defaults
// share them out, and threads given beside too many jobs are lowered.
TEST(CliBatch, JobsAndThreadsShareTheCores) {
    // Traced on 8 cores: 3 inputs give 3 jobs of 8 / 3 = 2 threads; 4 threads given leave 8 / 4 =
    // 2 jobs; 4 jobs with 4 threads would need 16, so the threads drop to 2 and a note says so. A
    // number of jobs that was given is kept even above the cores: 5 jobs on 2 cores stay 5, with
    // one thread each.
    const struct {
        int inputs, cores, jobs, threads;  // jobs, threads: 0 when not given
        int wantJobs, wantThreads;
        bool noted;
    } cases[] = {
        {10, 8, 0, 0, 8, 1, false}, {3, 8, 0, 0, 3, 2, false},  {1, 8, 0, 0, 1, 8, false},
        {10, 8, 2, 0, 2, 4, false}, {10, 8, 0, 4, 2, 4, false}, {1, 8, 0, 4, 1, 4, false},
        {10, 8, 0, 16, 1, 8, true}, {10, 8, 3, 2, 3, 2, false}, {10, 8, 4, 4, 4, 2, true},
        {10, 2, 5, 3, 5, 1, true},
    };
    for (const auto& c : cases) {
        Options options;
        // No file is opened here; the cases differ in how many inputs there are, not in their
        // names.
        options.inputs.assign(static_cast<std::size_t>(c.inputs), "x.bmp");
        options.jobs = c.jobs;
        options.threads = c.threads;
        options.threadsGiven = c.threads > 0;
        std::string note;
        ShareCores(options, c.cores, c.jobs > 0, note);
        EXPECT_EQ(options.jobs, c.wantJobs)
            << c.inputs << " inputs, " << c.cores << " cores, " << c.jobs << "x" << c.threads;
        EXPECT_EQ(options.threads, c.wantThreads)
            << c.inputs << " inputs, " << c.cores << " cores, " << c.jobs << "x" << c.threads;
        // A note is expected just where the threads that were given had to be lowered; its wording
        // is left open.
        EXPECT_EQ(!note.empty(), c.noted) << note;
    }
}

TEST(CliBatch, AMissingOutputFolderFailsBeforeAnyWork) {
    TempDir dir;
    const auto paths = WriteInputs(dir.Path(), {{"a.bmp", 4, 4}});
    const ToolRun run = Batch(dir, {}, dir.File("none"), paths);
    EXPECT_EQ(run.status, 1);
    // The exact text has no "saved, failed" count, so the run ended before the batch began.
    EXPECT_EQ(run.err, "bitmap-expand: " + dir.File("none") + ": No such file or directory\n");
    // An ordinary file given as the output folder is told apart from a missing one.
    const ToolRun file = Batch(dir, {}, paths[0], paths);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "bitmap-expand: " + paths[0] + ": Not a directory\n");
}

// What the tool writes to stderr when stderr is a terminal (stdout is not).
std::string StderrOnATerminal(const TempDir& dir, const std::vector<std::string>& args) {
    int master = -1;
    // The child starts with the new pseudo-terminal as its stdin, stdout and stderr; the parent
    // reads what is written there from master.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // Stdout is moved to a file, so the text read from the terminal is stderr alone.
        const int out = ::open(dir.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        std::vector<std::string> words = ToolCommand();
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of words, so words must not change between here and execvp.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    // Reads until the child has closed the terminal; Linux then reports an error (EIO) instead of
    // end of file, and the loop ends on either. Waiting for the child first could hang, as it
    // blocks once the terminal's buffer is full.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    return text;
}

TEST(CliBatch, ProgressLineOnlyWhenStderrIsATerminal) {
    TempDir dir;
    const auto paths = WriteInputs(dir.Path(), {{"a.bmp", 4, 4}, {"b.bmp", 5, 5}, {"c.bmp", 6, 6}});
    fs::create_directory(dir.Path() / "out");
    std::vector<std::string> args = {"--output-dir", dir.File("out")};
    args.insert(args.end(), paths.begin(), paths.end());

    const std::string terminal = StderrOnATerminal(dir, args);
    // The carriage return takes the cursor back to the start of the line, so each state is drawn
    // over the one before; 3/3 is the state after the last file.
    EXPECT_NE(terminal.find("\r3/3 files, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" files/s"), std::string::npos) << terminal;

    // The same arguments again, over the outputs of the first run: files already in the folder are
    // not a reason to fail.
    const ToolRun piped = RunTool(dir, args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "bitmap-expand: 3 saved, 0 failed\n");
}

}  // namespace
