#include "cli_options.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

const char* const kUsage =
    "usage: bitmap-expand [--factor 1|2|3] [--repeat N] [--reference] INPUT OUTPUT\n"
    "       bitmap-expand [--factor 1|2|3] [--jobs N] [--repeat N] [--reference]\n"
    "                     --output-dir DIR INPUT...\n";

const char* const kHelp =
    "\n"
    "Reads INPUT (.bmp or .jpg, any letter case), enlarges it to FACTOR times\n"
    "its width and height (default 2; 1 only converts), writes OUTPUT as a\n"
    "32-bit BMP file and prints the time of the enlargement in microseconds\n"
    "on its last line.\n"
    "\n"
    "With --output-dir, every INPUT is enlarged into DIR/NAME.bmp, NAME being\n"
    "the input's file name without its extension; each output is the file a\n"
    "single run would write. Several files are worked on at once. An input\n"
    "that fails, or whose output would overwrite an input or another output\n"
    "of the same run, is reported and the others go on. Each stored file gets\n"
    "one line with its size and time, in the order of the inputs; on a\n"
    "terminal, stderr shows the files done, their total and the rate.\n"
    "\n"
    "  --factor 1|2|3    enlargement factor (default 2)\n"
    "  --repeat N        enlarge N times (default 1) and print the fastest and\n"
    "                    the median time\n"
    "  --reference       use the plain reference kernels instead of the\n"
    "                    vectorised ones (same bytes, for comparison)\n"
    "  --output-dir DIR  batch form: write the outputs into DIR, which must\n"
    "                    exist\n"
    "  --jobs N          batch form: files worked on at once (default: the\n"
    "                    processors available)\n"
    "  --help            show this text\n"
    "  --version         show the program's name and version\n"
    "\n"
    "Errors go to stderr as \"bitmap-expand: FILE: MESSAGE\".\n"
    "\n"
    "Exit status:\n"
    "  0  every file was read, enlarged and stored\n"
    "  1  a file failed (in the batch form: at least one)\n"
    "  2  the command line was not understood\n";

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

        std::string name = arg, value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name != "--factor" && name != "--repeat" && name != "--jobs" && name != "--output-dir")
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
        } else {
            if (value.empty()) throw UsageError{"invalid value for --output-dir: ''"};
            options.outputDir = value;
            options.batch = true;
        }
    }

    if (options.batch) {
        if (positional.empty()) throw UsageError{"missing INPUT"};
        options.inputs = std::move(positional);
        if (options.jobs == 0) options.jobs = ProcessorsAvailable();
        return Action::Run;
    }
    if (jobsGiven) throw UsageError{"option '--jobs' needs '--output-dir'"};
    if (positional.size() != 2)
        throw UsageError{positional.size() < 2 ? "missing INPUT or OUTPUT" : "too many arguments"};
    options.input = positional[0];
    options.output = positional[1];
    return Action::Run;
}

int ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}
