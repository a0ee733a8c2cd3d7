// bitmap-expand: loads a BMP, JPEG, PNG or TIFF file, enlarges it by 2 or 3 with
// the window's engine, times the enlargement alone and stores a 32-bit BMP
// or an RGB PNG file; with --output-dir, does so for many files at once.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "atomic_replace.h"
#include "batch_run.h"
#include "cli_options.h"
#include "engine.h"
#include "errors.h"
#include "file_job.h"
#include "filenames.h"
#include "time_report.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "bitmap-expand";

int RunSingle(const Options& options) {
    // With the image on stdout, stdout holds nothing else.
    std::ostream& lines = options.output == "-" ? std::cerr : std::cout;
    const auto printLoaded = [&](const JobResult& r) {
        lines << "loaded: " << ExtractFileName(InputName(options.input)) << " (" << r.width << " by "
              << r.height << ")\n";
    };
    const JobResult r = RunFileJob(JobFor(options, options.input, options.output), printLoaded);
    // A file cut short says so once its rows have run out: after the job.
    if (r.warnings.Any() && !options.strict)
        std::cerr << kProgram << ": " << InputName(options.input) << ": warning: " << r.warnings.Text()
                  << '\n';
    lines << "saved: " << ExtractFileName(OutputName(options.output)) << " (" << r.storedWidth << " by "
          << r.storedHeight << ")\n";
    lines << TimeReport(r.times) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        switch (ParseArguments(argc, argv, options)) {
            case Action::Help: std::cout << kUsage << HelpText(); return 0;
            case Action::Version: std::cout << kProgram << ' ' << BMX_VERSION << '\n'; return 0;
            case Action::Run: break;
        }
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.message << '\n'
                  << kUsage << "Try 'bitmap-expand --help' for more information.\n";
        return 2;
    }

    // Image bytes on a terminal are of no use and may upset it.
    if (!options.batch && options.output == "-" && isatty(STDOUT_FILENO)) {
        std::cerr << kProgram
                  << ": image data not written to a terminal; redirect standard output or name an "
                     "OUTPUT file\n";
        return 2;
    }
    for (const std::string& problem : {ForcedIsaError(), ThreadsSettingError()})
        if (!problem.empty()) {
            std::cerr << kProgram << ": " << problem << '\n';
            return 2;
        }
    if (!options.coresNote.empty()) std::cerr << kProgram << ": " << options.coresNote << '\n';
    if (options.reference) SetEngineIsa(EngineIsa::Reference);
    RemoveTemporaryFilesOnInterrupt();
    try {
        return options.batch ? RunBatch(options) : RunSingle(options);
    } catch (const FileFailure& failure) {
        std::cerr << kProgram << ": " << failure.File() << ": " << failure.what() << '\n';
    } catch (...) {
        std::cerr << kProgram << ": " << ToolErrorText(std::current_exception()) << '\n';
    }
    return 1;
}
