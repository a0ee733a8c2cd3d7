#pragma once
// One file's work, the same in both forms of the tool: load the input, refuse
// what cannot be stored, enlarge it (only the enlargement between the
// clock readings), store the output.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_options.h"
#include "load_warnings.h"

struct FileJob {
    std::string input, output;  // "-": standard input, standard output
    int factor = 2;
    int repeat = 1;
    bool strict = false;  // a warning fails the job before anything is written
    OutputFormat format = OutputFormat::Bmp;
    int pngLevel = -1;         // -1: the writer's default
    int quality = 0;           // JPEG; 0: the writer's default
    int tiffCompression = -1;  // a TiffCompression; -1: the writer's default
    int threads = 0;           // of the enlargement; 0: the engine's default
};

// The job the options ask for, from input to output.
FileJob JobFor(const Options& options, const std::string& input, const std::string& output);

struct JobResult {
    int width = 0, height = 0;              // the loaded image
    int storedWidth = 0, storedHeight = 0;  // the file written
    std::vector<double> times;              // microseconds, one per enlargement
    LoadWarnings warnings;                  // what the reader said about the input
};

// A failure and the file it concerns: the input while loading and
// enlarging, the output while storing.
class FileFailure : public std::runtime_error {
public:
    FileFailure(std::string file, const std::string& message);
    const std::string& File() const { return file_; }

private:
    std::string file_;
};

// How messages name a path: "-" as <stdin> or <stdout>.
std::string InputName(const std::string& input);
std::string OutputName(const std::string& output);

// The tool's text for an error: the message the window shows with the
// cause added (the system's reason, the JPEG library's wording) and without
// the path, which the tool's line names first.
std::string ToolErrorText(std::exception_ptr error);

// The tool's one message for an input of 0 bytes, a file of any format or
// standard input.
inline constexpr const char* kEmptyInputText = "the input is empty (0 bytes)";

// A result past what a BMP file can hold, refused before it is written.
inline constexpr const char* kBmpTooLargeText =
    "the result is too large for a BMP file (at most 4 GB); write TIFF (.tif) or PNG (.png) instead";

// "unsupported file type (...)" for an input whose name picks no reader.
std::string UnsupportedInputText();

// Runs the job; `loaded` (if given) is called once the input is read.
// Throws FileFailure; the output is written only when everything before
// succeeded.
JobResult RunFileJob(const FileJob& job, const std::function<void(const JobResult&)>& loaded = {});
