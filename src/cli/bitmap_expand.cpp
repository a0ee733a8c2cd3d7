// bitmap-expand: loads a BMP or JPEG file, enlarges it by 2 or 3 with the
// window's engine, times the enlargement alone and stores a 32-bit BMP file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "expansion_unit.h"
#include "filenames.h"
#include "imagefiles.h"
#include "jpegimage.h"
#include "qarncomponents.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "bitmap-expand";
constexpr const char* kUsageLine =
    "usage: bitmap-expand [--factor 1|2|3] [--repeat N] [--reference] INPUT OUTPUT\n";
constexpr const char* kHelp =
    "\n"
    "Reads INPUT (.bmp or .jpg), enlarges it to FACTOR times its width and\n"
    "height (default 2; 1 only converts), writes OUTPUT as a 32-bit BMP file\n"
    "and prints the time of the enlargement in microseconds on its last line.\n"
    "\n"
    "  --factor 1|2|3  enlargement factor (default 2)\n"
    "  --repeat N      enlarge N times (default 1) and print the fastest and\n"
    "                  the median time\n"
    "  --reference     use the plain reference kernels instead of the\n"
    "                  vectorised ones (same bytes, for comparison)\n"
    "  --help          show this text\n"
    "  --version       show the program's name and version\n";

struct Options {
    int factor = 2;
    int repeat = 1;
    bool reference = false;
    std::string input, output;
};

struct UsageError {
    std::string message;
};

int parseCount(std::string_view name, const std::string& text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw UsageError{"invalid value for " + std::string(name) + ": '" + text + "'"};
    return static_cast<int>(value);
}

enum class Action { Run, Help, Version };

Action parseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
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
        if (name != "--factor" && name != "--repeat") throw UsageError{"unknown option '" + arg + "'"};
        if (!hasValue) {
            if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
            value = argv[++i];
        }
        if (name == "--factor")
            options.factor = parseCount(name, value, 1, 3);
        else
            options.repeat = parseCount(name, value, 1, INT_MAX);
    }
    if (positional.size() != 2)
        throw UsageError{positional.size() < 2 ? "missing INPUT or OUTPUT" : "too many arguments"};
    options.input = positional[0];
    options.output = positional[1];
    return Action::Run;
}

// Reads the file as the window's "load" does: the lower-cased extension
// picks the reader, and the raster ends in the 32-bit form.
void loadImage(const std::string& path, TBitmap& source) {
    const std::string ext = LowerCaseAscii(ExtractFileExt(path));
    if (ext == ".jpg") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        source.SetWidth(jpeg.Width());
        source.SetHeight(jpeg.Height());
        jpeg.DrawTo(source);
    } else if (ext == ".bmp") {
        source.LoadFromFile(path);
    } else {
        throw BmxError("unsupported file type: " + path);
    }
    source.SetPixelFormat(TPixelFormat::pf32bit);
}

struct Timing {
    double elapsed;
    std::string text;
};

int run(const Options& options) {
    TBitmap source;
    loadImage(options.input, source);
    std::cout << "loaded: " << ExtractFileName(options.input) << " (" << source.Width() << " by "
              << source.Height() << ")\n";

    // Everything the runs need is allocated before the first one is timed.
    TBitmap result;
    const bool enlarge = options.factor != 1;
    if (enlarge) {
        // Sources the engine cannot enlarge are refused by the engine itself,
        // with the same message the window shows.
        const long long width = static_cast<long long>(source.Width()) * options.factor;
        const long long height = static_cast<long long>(source.Height()) * options.factor;
        if (width > INT_MAX || height > INT_MAX) throw BmxError(msg::OutOfResources);
        result.SetWidth(static_cast<int>(width));
        result.SetHeight(static_cast<int>(height));
    }
    const auto expand = options.factor == 3 ? Expand3 : Expand2;
    std::vector<Timing> timings;
    timings.reserve(static_cast<std::size_t>(options.repeat));
    TqarnTimer stopwatch(nullptr);

    for (int i = 0; i < options.repeat; ++i) {
        // With factor 1 the span is empty, so scripts always find the time line.
        stopwatch.Start();
        if (enlarge) expand(result, source);
        stopwatch.Stop();
        timings.push_back({stopwatch.Elapsed(), stopwatch.ElapsedText().toStdString()});
    }

    const TBitmap& stored = enlarge ? result : source;
    stored.SaveToFile(options.output);
    std::cout << "saved: " << ExtractFileName(options.output) << " (" << stored.Width() << " by "
              << stored.Height() << ")\n";

    if (options.repeat == 1) {
        std::cout << "time (microsecs): " << timings.front().text << '\n';
    } else {
        // The median is a measured run (the lower middle one for an even
        // count), so both figures carry the stopwatch's own text.
        std::sort(timings.begin(), timings.end(),
                  [](const Timing& a, const Timing& b) { return a.elapsed < b.elapsed; });
        std::cout << "time (microsecs): min " << timings.front().text << " median "
                  << timings[(timings.size() - 1) / 2].text << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        switch (parseArguments(argc, argv, options)) {
            case Action::Help: std::cout << kUsageLine << kHelp; return 0;
            case Action::Version: std::cout << kProgram << ' ' << BMX_VERSION << '\n'; return 0;
            case Action::Run: break;
        }
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.message << '\n'
                  << kUsageLine << "Try 'bitmap-expand --help' for more information.\n";
        return 2;
    }

    if (options.reference) SetEngineIsa(EngineIsa::Reference);
    try {
        return run(options);
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": " << msg::OutOfResources << '\n';
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << '\n';
    }
    return 1;
}
