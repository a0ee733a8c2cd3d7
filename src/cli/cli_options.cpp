#include "cli_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "engine.h"
#include "filenames.h"

const char* const kUsage =
    "usage: bitmap-expand [OPTION]... INPUT OUTPUT\n"
    "       bitmap-expand [OPTION]... --output-dir DIR INPUT...\n";

const char* const kHelp =
    "\n"
    "Reads INPUT (.bmp, .jpg, .jpeg, .jpe or .png, any letter case), enlarges\n"
    "it to FACTOR times its width and height (default 2; 1 only converts),\n"
    "writes OUTPUT as a 32-bit BMP file (.bmp) or an 8-bit RGB PNG file (.png)\n"
    "and prints the time of the enlargement in microseconds on its last line.\n"
    "INPUT - reads standard input (the format from its first bytes); OUTPUT -\n"
    "writes standard output (BMP, or PNG with --format png), and the lines\n"
    "then go to stderr.\n"
    "\n"
    "With --output-dir, every INPUT is enlarged into DIR/NAME.bmp (or .png with\n"
    "--format png), NAME being the input's file name without its extension;\n"
    "each output is the file a single run would write. Several files are\n"
    "worked on at once. An input that fails, is not of a format read, or whose\n"
    "output would overwrite an input or another output of the same run, is\n"
    "reported and the others go on. Each stored file gets one line with its\n"
    "size and time, in the order of the inputs; on a terminal, stderr shows\n"
    "the files done, their total and the rate. With more than one input the\n"
    "last line on stderr is \"bitmap-expand: N saved, M failed\".\n"
    "\n"
    "  --factor 1|2|3    enlargement factor (default 2)\n"
    "  --repeat N        enlarge N times (default 1) and print the fastest and\n"
    "                    the median time\n"
    "  --reference       use the plain reference kernels instead of the\n"
    "                    vectorised ones (same bytes, for comparison)\n"
    "  --strict          treat a warning about an input (a damaged or short\n"
    "                    file, transparency dropped) as an error\n"
    "  --format bmp|png  the format of standard output or of the batch's\n"
    "                    outputs (default bmp)\n"
    "  --png-level 0-9   PNG compression, 0 none to 9 smallest (default 4)\n"
    "  --output-dir DIR  batch form: write the outputs into DIR, which must\n"
    "                    exist\n"
    "  --threads N       threads of one enlargement (default: BMX_THREADS, else\n"
    "                    the processors available; small images use one)\n"
    "  --jobs N          batch form: files worked on at once (default: the\n"
    "                    processors available)\n"
    "  --help            show this text\n"
    "  --version         show the program's name and version\n"
    "\n"
    "Errors go to stderr as \"bitmap-expand: FILE: MESSAGE\", warnings as\n"
    "\"bitmap-expand: FILE: warning: TEXT\"; standard input and output are\n"
    "named <stdin> and <stdout>.\n"
    "\n"
    "Exit status:\n"
    "  0  every file was read, enlarged and stored (warnings allowed)\n"
    "  1  a file failed (in the batch form: at least one)\n"
    "  2  the command line was not understood\n";

bool OutputFormatOfName(const std::string& path, OutputFormat& format) {
    const std::string extension = LowerCaseAscii(ExtractFileExt(path));
    if (extension == ".bmp")
        format = OutputFormat::Bmp;
    else if (extension == ".png")
        format = OutputFormat::Png;
    else
        return false;
    return true;
}

namespace {

int ParseCount(std::string_view name, const std::string& text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw UsageError{"invalid value for " + std::string(name) + ": '" + text + "'"};
    return static_cast<int>(value);
}

}  // namespace

Action ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool jobsGiven = false;
    bool formatGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return Action::Help;
        if (arg == "--version") return Action::Version;
        if (arg == "--reference") {
            options.reference = true;
            continue;
        }
        if (arg == "--strict") {
            options.strict = true;
            continue;
        }

        std::string name = arg, value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name != "--factor" && name != "--repeat" && name != "--jobs" && name != "--output-dir" &&
            name != "--format" && name != "--png-level" && name != "--threads")
            throw UsageError{"unknown option '" + arg + "'"};
        if (!hasValue) {
            if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
            value = argv[++i];
        }
        if (name == "--factor") {
            options.factor = ParseCount(name, value, 1, 3);
        } else if (name == "--repeat") {
            options.repeat = ParseCount(name, value, 1, INT_MAX);
        } else if (name == "--jobs") {
            options.jobs = ParseCount(name, value, 1, 4096);
            jobsGiven = true;
        } else if (name == "--threads") {
            const auto n = ThreadCountNamed(value);
            if (!n) throw UsageError{"invalid value for --threads: '" + value + "'"};
            options.threads = static_cast<int>(*n);
            options.threadsGiven = true;
        } else if (name == "--format") {
            if (value == "bmp")
                options.format = OutputFormat::Bmp;
            else if (value == "png")
                options.format = OutputFormat::Png;
            else
                throw UsageError{"invalid value for --format: '" + value + "' (bmp or png)"};
            formatGiven = true;
        } else if (name == "--png-level") {
            options.pngLevel = ParseCount(name, value, 0, 9);
        } else {
            if (value.empty()) throw UsageError{"invalid value for --output-dir: ''"};
            options.outputDir = value;
            options.batch = true;
        }
    }

    // BMX_THREADS stands for --threads where it is a count; where it is not,
    // the caller refuses it.
    if (!options.threadsGiven) {
        if (const auto n = ThreadsSetting()) {
            options.threads = static_cast<int>(*n);
            options.threadsGiven = true;
        }
    }
    if (options.batch) {
        if (positional.empty()) throw UsageError{"missing INPUT"};
        for (const std::string& input : positional)
            if (input == "-") throw UsageError{"'-' (standard input) is read in the single-file form only"};
        options.inputs = std::move(positional);
        if (options.pngLevel >= 0 && options.format != OutputFormat::Png)
            throw UsageError{"option '--png-level' needs PNG output ('--format png')"};
        ShareCores(options, static_cast<int>(CoresAvailable()), jobsGiven, options.coresNote);
        return Action::Run;
    }
    if (jobsGiven) throw UsageError{"option '--jobs' needs '--output-dir'"};
    if (positional.size() != 2)
        throw UsageError{positional.size() < 2 ? "missing INPUT or OUTPUT" : "too many arguments"};
    options.input = positional[0];
    options.output = positional[1];
    if (options.output != "-") {
        OutputFormat named;
        if (!OutputFormatOfName(options.output, named))
            throw UsageError{"cannot write '" + options.output +
                             "': OUTPUT must end in .bmp or .png, or be -"};
        if (formatGiven && named != options.format)
            throw UsageError{"option '--format' does not match OUTPUT's extension"};
        options.format = named;
    }
    if (options.pngLevel >= 0 && options.format != OutputFormat::Png)
        throw UsageError{"option '--png-level' needs PNG output"};
    return Action::Run;
}

void ShareCores(Options& options, int cores, bool jobsGiven, std::string& note) {
    note.clear();
    const int inputs = std::max(1, static_cast<int>(options.inputs.size()));
    if (!jobsGiven)
        options.jobs = options.threadsGiven ? std::max(1, std::min(inputs, cores / options.threads))
                                            : std::min(inputs, cores);
    if (!options.threadsGiven) {
        options.threads = std::max(1, cores / options.jobs);
    } else if (static_cast<long>(options.jobs) * options.threads > cores) {
        const int lowered = std::max(1, cores / options.jobs);
        note = std::to_string(options.jobs) + (options.jobs == 1 ? " file" : " files") + " at once with " +
               std::to_string(options.threads) + " threads each would use more than the " +
               std::to_string(cores) + " cores; using " + std::to_string(lowered) +
               (lowered == 1 ? " thread" : " threads") + " per file";
        options.threads = lowered;
    }
}
