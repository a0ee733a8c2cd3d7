#pragma once
// The command line of bitmap-expand: its two forms, their options and the
// help text.
#include <string>
#include <vector>

enum class OutputFormat { Bmp, Png, Tiff, Jpeg };

// The extension a batch output of the format gets, and the format's name
// for --format.
const char* ExtensionOf(OutputFormat format);

struct Options {
    int factor = 2;
    int repeat = 1;
    int jobs = 0;               // batch form; 0 means the processors available
    int threads = 0;            // of one enlargement; 0: BMX_THREADS, else the processors available
    bool threadsGiven = false;  // --threads, or a valid BMX_THREADS
    std::string coresNote;      // batch form: how --threads was lowered to fit the cores
    bool reference = false;
    bool strict = false;  // a warning fails the file
    OutputFormat format = OutputFormat::Bmp;
    int pngLevel = -1;         // -1: the writer's default
    int quality = 0;           // JPEG, 1-100; 0: the writer's default
    int tiffCompression = -1;  // a TiffCompression; -1: the writer's default
    bool batch = false;        // --output-dir was given
    std::string outputDir;
    std::vector<std::string> inputs;  // the batch form's INPUT...
    std::string input, output;        // the single-file form; "-" is stdin or stdout
};

// The format OUTPUT's extension names, any letter case; false for another.
bool OutputFormatOfName(const std::string& path, OutputFormat& format);

struct UsageError {
    std::string message;
};

enum class Action { Run, Help, Version };

// Fills `options` from the arguments; throws UsageError.
Action ParseArguments(int argc, char** argv, Options& options);

// The batch's files at once and threads per file on `cores`: by default
// jobs = min(inputs, cores) and threads = max(1, cores / jobs); never more
// than the cores in all: threads given that would exceed them are lowered,
// and `note` tells how (otherwise it is left empty).
void ShareCores(Options& options, int cores, bool jobsGiven, std::string& note);

extern const char* const kUsage;
// The text of --help after the usage lines, its options listed from the
// one table that parses them.
std::string HelpText();
