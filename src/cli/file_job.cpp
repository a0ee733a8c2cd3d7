#include "file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <utility>

#include "enlargement_job.h"
#include "errors.h"
#include "imagefiles.h"
#include "load_image.h"
#include "png_writer.h"
#include "time_report.h"

namespace {

// Standard input is read whole into memory; its first bytes give the format.
// An empty input is refused alike in every format, and from a pipe.
void LoadInput(const std::string& input, TBitmap& source, LoadWarnings& warnings) {
    if (input != "-") {
        const ImageFormat format = FormatOfName(input);
        if (format == ImageFormat::None) throw BmxError(UnsupportedInputText());
        struct stat file {};
        if (stat(input.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0)
            throw BmxError(kEmptyInputText);
        LoadImage(input, format, source, &warnings);
        return;
    }
    PixelBuffer data;
    const std::size_t size = ReadAll(STDIN_FILENO, data);
    if (size == 0) throw BmxError(kEmptyInputText);
    const ImageFormat format = FormatOfContent(data.data(), size);
    if (format == ImageFormat::None) throw BmxError("unsupported file type (not a BMP, JPEG or PNG file)");
    LoadImage(std::move(data), size, format, source, &warnings);
}

void StoreOutput(const TBitmap& image, const FileJob& job) {
    const int level = job.pngLevel >= 0 ? job.pngLevel : kDefaultPngLevel;
    const bool png = job.format == OutputFormat::Png;
    if (job.output == "-") {
        if (png)
            WritePng(STDOUT_FILENO, image, level);
        else
            image.SaveToDescriptor(STDOUT_FILENO);
    } else if (png) {
        SavePngFile(job.output, image, level);
    } else {
        image.SaveToFile(job.output);
    }
}

// The error a store into `output` would meet before it writes a byte: a
// folder that does not exist, or one that cannot be written while the
// target is no file that can be written in place (as the store then
// writes it). 0 where none is foreseen.
int OutputProblem(const std::string& output) {
    if (output == "-") return 0;
    const std::filesystem::path parent = std::filesystem::path(output).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (access(folder.c_str(), W_OK | X_OK) == 0) return 0;
    const int folderError = errno;
    if (stat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(output.c_str(), W_OK) == 0)
        return 0;
    return folderError;
}

}  // namespace

FileFailure::FileFailure(std::string file, const std::string& message)
    : std::runtime_error(message), file_(std::move(file)) {}

FileJob JobFor(const Options& options, const std::string& input, const std::string& output) {
    return {.input = input,
            .output = output,
            .factor = options.factor,
            .repeat = options.repeat,
            .strict = options.strict,
            .format = options.format,
            .pngLevel = options.pngLevel,
            .threads = options.threads};
}

std::string InputName(const std::string& input) { return input == "-" ? "<stdin>" : input; }
std::string OutputName(const std::string& output) { return output == "-" ? "<stdout>" : output; }

std::string UnsupportedInputText() {
    return std::string("unsupported file type (only ") + kReadableNames + " files are read)";
}

std::string ToolErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const BmxError& e) {
        return e.ToolText();
    } catch (const std::bad_alloc&) {
        return msg::OutOfResources;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

JobResult RunFileJob(const FileJob& job, const std::function<void(const JobResult&)>& loaded) {
    JobResult outcome;
    TBitmap source, result;
    const bool enlarge = job.factor != 1;
    // Checked before the input is read: a long decode is not wasted on an
    // output that cannot be stored.
    if (const int error = OutputProblem(job.output); error != 0)
        throw FileFailure(OutputName(job.output), CreateError(job.output, error).ToolText());
    try {
        LoadInput(job.input, source, outcome.warnings);
        outcome.width = source.Width();
        outcome.height = source.Height();
        if (loaded) loaded(outcome);
        if (job.strict && outcome.warnings.Any())
            throw BmxError(outcome.warnings.Text() + "; refused under --strict");
        // Stored, such a raster would be a file of 0 bytes.
        if (source.Width() == 0 || source.Height() == 0) throw BmxError("image has no pixels");

        // Everything the runs need is allocated before the first one is timed.
        outcome.times.reserve(static_cast<std::size_t>(job.repeat));
        ToolClock::time_point started;
        const auto start = [&] { started = ToolClock::now(); };
        const auto stop = [&] { outcome.times.push_back(Microseconds(started, ToolClock::now())); };
        if (enlarge) {
            RunEnlargement(source, job.factor, result, {.sized = {}, .start = start, .stop = stop},
                           job.repeat, static_cast<unsigned>(job.threads));
        } else {
            // Only converted: the times are 0, so scripts always find a time.
            for (int i = 0; i < job.repeat; ++i) outcome.times.push_back(0.0);
        }
    } catch (...) {
        throw FileFailure(InputName(job.input), ToolErrorText(std::current_exception()));
    }

    const TBitmap& stored = enlarge ? result : source;
    try {
        StoreOutput(stored, job);
    } catch (...) {
        throw FileFailure(OutputName(job.output), ToolErrorText(std::current_exception()));
    }
    outcome.storedWidth = stored.Width();
    outcome.storedHeight = stored.Height();
    return outcome;
}
