/*
 * Turns the command line into an Options, and prints the help from the same table that drives the
 * parsing. ParseArguments walks the arguments once, finds each option's row in kOptions and lets
 * that row's function check and store the value; other arguments are collected as file names. Only
 * after the walk does it pick the batch or the single-file form, settle the output format and
 * compare the format-specific options with it, since options may come in any order. ShareCores
 * then divides the processors for a batch. A refusal leaves as a thrown UsageError, so no function
 * here prints or exits.
 */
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

// The help text around the table of options.
const char* const kHelpIntro =
    "\n"
    "Reads INPUT, a BMP, JPEG, PNG or TIFF file (.bmp, .jpg, .jpeg, .jpe, .png,\n"
    ".tif or .tiff, any letter case), enlarges it to FACTOR times its width and\n"
    "height (default 2; 1 only converts), writes OUTPUT in the format its\n"
    "extension names: a 32-bit BMP file (.bmp), or an 8-bit RGB PNG (.png), TIFF\n"
    "(.tif, .tiff) or JPEG (.jpg, .jpeg) file, and prints the time of the\n"
    "enlargement in microseconds on its last line. The image is read, enlarged and written a band of rows "
    "at\n"
    "a time (with --repeat or --strict, whole), and the time is the sum of the\n"
    "bands' enlargement times.\n"
    "INPUT - reads standard input (the format from its first bytes); OUTPUT -\n"
    "writes standard output (BMP, or the format --format names), and the lines\n"
    "then go to stderr.\n"
    "\n"
    "With --output-dir, every INPUT is enlarged into DIR/NAME.bmp (or .png, .tif\n"
    "or .jpg with --format), NAME being the input's file name without its\n"
    "extension; each output is the file a single run would write. Several files\n"
    "are worked on at once. An input that fails, is not of a format read, or whose\n"
    "output would overwrite an input or another output of the same run, is\n"
    "reported and the others go on. Each stored file gets one line with its\n"
    "size and time, in the order of the inputs; on a terminal, stderr shows\n"
    "the files done, their total and the rate. With more than one input the\n"
    "last line on stderr is \"bitmap-expand: N saved, M failed\".\n"
    "\n";

const char* const kHelpOutro =
    "\n"
    "Errors go to stderr as \"bitmap-expand: FILE: MESSAGE\", warnings as\n"
    "\"bitmap-expand: FILE: warning: TEXT\"; standard input and output are\n"
    "named <stdin> and <stdout>.\n"
    "\n"
    "Exit status:\n"
    "  0  every file was read, enlarged and stored (warnings allowed)\n"
    "  1  a file failed (in the batch form: at least one)\n"
    "  2  the command line was not understood, or image data would go to a\n"
    "     terminal\n";

namespace {

// Each output format: its name for --format, the extensions that name it
// (the first is the one a batch output gets).
constexpr struct {
    OutputFormat format;
    const char* name;
    // The second slot is null for a format with one extension, so a loop over it must test for
    // null before comparing.
    const char* extensions[2];
} kOutputFormats[] = {
    {OutputFormat::Bmp, "bmp", {".bmp", nullptr}},
    {OutputFormat::Png, "png", {".png", nullptr}},
    {OutputFormat::Tiff, "tiff", {".tif", ".tiff"}},
    {OutputFormat::Jpeg, "jpeg", {".jpg", ".jpeg"}},
};

}  // namespace

const char* ExtensionOf(OutputFormat format) {
    for (const auto& f : kOutputFormats)
        if (f.format == format) return f.extensions[0];
    // Reached only by a value that has no row in the table.
    return ".bmp";
}

// On false, `format` is left as it was, so the caller must not read it then.
bool OutputFormatOfName(const std::string& path, OutputFormat& format) {
    // The table holds lower-case extensions with their dot, so the name's extension is brought to
    // that form first: "A.TIFF" is compared as ".tiff".
    const std::string extension = LowerCaseAscii(ExtractFileExt(path));
    for (const auto& f : kOutputFormats)
        for (const char* named : f.extensions)
            if (named && extension == named) {
                format = f.format;
                return true;
            }
    return false;
}

namespace {

// Both bounds are inclusive, and the whole text must be the number.
int ParseCount(std::string_view name, const std::string& text, int low, int high) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse a
    // good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it with `end` on the terminator, which
    // would pass as level 0 of --png-level. "4x" is refused because `end` stops at the x.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw UsageError{"invalid value for " + std::string(name) + ": '" + text + "'"};
    return static_cast<int>(value);
}

// What the options given say beyond the Options they fill.
struct Given {
    // Options alone cannot show that --format was given, since its default is the same value as
    // "--format bmp". `jobs` tells ShareCores to keep the number it finds.
    bool jobs = false, format = false;
};

// One option: its name, its argument (null for none), its help (lines
// after the first indented under it), and what it does.
struct OptionSpec {
    const char* name;
    const char* argument;
    const char* help;
    // A plain function pointer, so the lambdas in the table must capture nothing; what they change
    // comes in as parameters. An option without an argument gets an empty value.
    void (*apply)(const std::string& value, Options& options, Given& given);
};

// The order of the rows is the order of the help. Whether `argument` is null also decides if the
// parser takes a value, so it is more than help text.
constexpr OptionSpec kOptions[] = {
    {"--factor", "1|2|3", "enlargement factor (default 2)",
     [](const std::string& v, Options& o, Given&) { o.factor = ParseCount("--factor", v, 1, 3); }},
    {"--repeat", "N", "enlarge N times (default 1) and print the fastest and\nthe median time",
     [](const std::string& v, Options& o, Given&) { o.repeat = ParseCount("--repeat", v, 1, INT_MAX); }},
    {"--reference", nullptr,
     "use the plain reference kernels instead of the\nvectorised ones (same bytes, for comparison)",
     [](const std::string&, Options& o, Given&) { o.reference = true; }},
    {"--strict", nullptr,
     "treat a warning about an input (a damaged or short\nfile, transparency dropped) as an error",
     [](const std::string&, Options& o, Given&) { o.strict = true; }},
    {"--format", "bmp|png|tiff|jpeg",
     "the format of standard output or of the batch's\noutputs (default bmp)",
     [](const std::string& v, Options& o, Given& g) {
         for (const auto& f : kOutputFormats)
             if (v == f.name) {
                 o.format = f.format;
                 g.format = true;
                 return;
             }
         throw UsageError{"invalid value for --format: '" + v + "' (bmp, png, tiff or jpeg)"};
     }},
    {"--png-level", "0-9", "PNG compression, 0 none to 9 smallest (default 4)",
     [](const std::string& v, Options& o, Given&) { o.pngLevel = ParseCount("--png-level", v, 0, 9); }},
    {"--tiff-compression", "none|deflate|lzw", "TIFF compression (default deflate)",
     [](const std::string& v, Options& o, Given&) {
         const char* const names[] = {"none", "deflate", "lzw"};  // as TiffCompression
         // The index is what gets stored, so "lzw" gives 2, and file_job.cpp casts that number to
         // TiffCompression. Reordering the names would quietly select another compression.
         for (int i = 0; i < 3; ++i)
             if (v == names[i]) {
                 o.tiffCompression = i;
                 return;
             }
         throw UsageError{"invalid value for --tiff-compression: '" + v + "' (none, deflate or lzw)"};
     }},
    {"--quality", "1-100", "JPEG quality, 1 smallest to 100 best (default 90)",
     [](const std::string& v, Options& o, Given&) { o.quality = ParseCount("--quality", v, 1, 100); }},
    {"--output-dir", "DIR", "batch form: write the outputs into DIR, which must\nexist",
     [](const std::string& v, Options& o, Given&) {
         if (v.empty()) throw UsageError{"invalid value for --output-dir: ''"};
         o.outputDir = v;
         // This option alone selects the batch form; the number of file names plays no part.
         o.batch = true;
     }},
    {"--threads", "N",
     "threads of one enlargement (default: BMX_THREADS, else\nthe processors available; small images use "
     "one)",
     [](const std::string& v, Options& o, Given&) {
         const auto n = ThreadCountNamed(v);
         if (!n) throw UsageError{"invalid value for --threads: '" + v + "'"};
         o.threads = static_cast<int>(*n);
         // Keeps the BMX_THREADS setting from replacing this count after the loop, and makes
         // ShareCores start from it instead of choosing one.
         o.threadsGiven = true;
     }},
    {"--jobs", "N", "batch form: files worked on at once (default: the\nprocessors available)",
     [](const std::string& v, Options& o, Given& g) {
         o.jobs = ParseCount("--jobs", v, 1, static_cast<int>(kMostThreads));
         g.jobs = true;
     }},
};

// The options that end the parse with an action of their own.
constexpr struct {
    const char* name;
    // Null where there is no short form. The alias is matched by the parser but not listed in the
    // help.
    const char* alias;
    const char* help;
    Action action;
} kActions[] = {
    {"--help", "-h", "show this text", Action::Help},
    {"--version", nullptr, "show the program's name and version", Action::Version},
};

// Names must match in full, with no abbreviations. The result points into the static table, or is
// null for an unknown name.
const OptionSpec* OptionNamed(std::string_view name) {
    for (const OptionSpec& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

// "  --name ARG" padded to the help column, then the help, its later lines
// indented to that column.
void AppendHelpLine(std::string& text, const std::string& left, std::string_view help) {
    constexpr std::size_t kHelpColumn = 20;
    std::string line = "  " + left;
    // At least two spaces follow the left part. "  --factor 1|2|3" has 16 characters and is padded
    // to 20, while "  --tiff-compression none|deflate|lzw" has 37 and grows to 39, pushing its
    // help past the column.
    line.resize(std::max(kHelpColumn, line.size() + 2), ' ');
    for (std::size_t start = 0;;) {
        const std::size_t end = help.find('\n', start);
        text += line;
        text += help.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        text += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
        // Later lines start at the help column even where the first one began further right.
        line.assign(kHelpColumn, ' ');
    }
}

// The options of one output format, given for another.
void RequireOutputOptions(const Options& options) {
    const struct {
        // Worked out from the defaults in Options: -1 marks an unset level or compression because
        // 0 is a valid value there, while quality can use 0 because it starts at 1. A changed
        // default must be matched here.
        bool given;
        OutputFormat format;
        const char* option;
        const char* needs;
    } checks[] = {
        {options.pngLevel >= 0, OutputFormat::Png, "--png-level",
         "PNG output (a .png OUTPUT, or '--format png')"},
        {options.tiffCompression >= 0, OutputFormat::Tiff, "--tiff-compression",
         "TIFF output (a .tif or .tiff OUTPUT, or '--format tiff')"},
        {options.quality > 0, OutputFormat::Jpeg, "--quality",
         "JPEG output (a .jpg or .jpeg OUTPUT, or '--format jpeg')"},
    };
    // With "--quality 80" and the output a.png, the JPEG row is given but the format is Png, so it
    // throws. If several rows mismatch, the first in this order is reported.
    for (const auto& c : checks)
        if (c.given && options.format != c.format)
            throw UsageError{"option '" + std::string(c.option) + "' needs " + c.needs};
}

}  // namespace

std::string HelpText() {
    std::string text = kHelpIntro;
    for (const OptionSpec& option : kOptions)
        AppendHelpLine(text,
                       std::string(option.name) + (option.argument ? " " + std::string(option.argument) : ""),
                       option.help);
    for (const auto& action : kActions) AppendHelpLine(text, action.name, action.help);
    return text + kHelpOutro;
}

Action ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    Given given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The length test lets a lone "-" through as a file name, meaning standard input or
        // output.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // From here on, a name such as "-x.png" is taken as a file.
            optionsEnded = true;
            continue;
        }
        // Returns at once, so later arguments are not checked: "--help --factor 9" shows the help,
        // while "--factor 9 --help" is refused at the factor.
        for (const auto& action : kActions)
            if (arg == action.name || (action.alias && arg == action.alias)) return action.action;

        // --name=value, or --name value.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // For "--factor=3", eq is 8 and the name is "--factor". Without an equals sign eq is npos,
        // and substr returns the whole argument.
        const std::string name = arg.substr(0, eq);
        const OptionSpec* option = OptionNamed(name);
        // A value attached to an option that takes none, as in "--strict=1", is refused here too.
        if (!option || (eq != std::string::npos && !option->argument))
            throw UsageError{"unknown option '" + arg + "'"};
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (option->argument) {
            if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
            // The next argument is taken whatever it looks like, so "--factor --strict" tries
            // "--strict" as the factor and fails. Advancing i keeps the value from being read
            // again as a file name.
            value = argv[++i];
        }
        // A repeated option simply stores again, so the last one wins.
        option->apply(value, options, given);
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
        RequireOutputOptions(options);
        // Must follow the move into options.inputs, whose size ShareCores uses to choose the jobs.
        ShareCores(options, static_cast<int>(CoresAvailable()), given.jobs, options.coresNote);
        return Action::Run;
    }
    if (given.jobs) throw UsageError{"option '--jobs' needs '--output-dir'"};
    if (positional.size() != 2)
        throw UsageError{positional.size() < 2 ? "missing INPUT or OUTPUT" : "too many arguments"};
    options.input = positional[0];
    options.output = positional[1];
    if (options.output != "-") {
        OutputFormat named;
        if (!OutputFormatOfName(options.output, named))
            throw UsageError{"cannot write '" + options.output +
                             "': OUTPUT must end in .bmp, .png, .tif, .tiff, .jpg or .jpeg, or be -"};
        // Tested only when --format was given; otherwise the Bmp default would clash with an
        // output such as a.png.
        if (given.format && named != options.format)
            throw UsageError{"option '--format' does not match OUTPUT's extension"};
        // Set before RequireOutputOptions, which compares the format-specific options with it.
        options.format = named;
    }
    RequireOutputOptions(options);
    return Action::Run;
}

void ShareCores(Options& options, int cores, bool jobsGiven, std::string& note) {
    note.clear();
    // At least 1, so that jobs, a divisor below, does not become 0 for an empty list.
    const int inputs = std::max(1, static_cast<int>(options.inputs.size()));
    // For 3 inputs on 8 cores with nothing given, jobs is 3 and threads 8 / 3 = 2. With 10 inputs
    // and --threads 3, jobs is 8 / 3 = 2.
    if (!jobsGiven)
        options.jobs = options.threadsGiven ? std::max(1, std::min(inputs, cores / options.threads))
                                            : std::min(inputs, cores);
    if (!options.threadsGiven) {
        // Integer division gives 0 when --jobs exceeds the cores, so it is raised to 1.
        options.threads = std::max(1, cores / options.jobs);
    } else if (static_cast<long>(options.jobs) * options.threads > cores) {
        // With --jobs 4 and --threads 4 on 8 cores, 16 exceeds 8 and each file gets 8 / 4 = 2
        // threads.
        const int lowered = std::max(1, cores / options.jobs);
        // Built before options.threads is overwritten, because it quotes the count that was asked
        // for.
        note = std::to_string(options.jobs) + (options.jobs == 1 ? " file" : " files") + " at once with " +
               std::to_string(options.threads) + " threads each would use more than the " +
               std::to_string(cores) + " cores; using " + std::to_string(lowered) +
               (lowered == 1 ? " thread" : " threads") + " per file";
        options.threads = lowered;
    }
}
