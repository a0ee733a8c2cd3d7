#include "file_job.h"

#include <unistd.h>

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
void LoadInput(const std::string& input, TBitmap& source, LoadWarnings& warnings) {
    if (input != "-") {
        const ImageFormat format = FormatOfName(input);
        if (format == ImageFormat::None) throw BmxError(UnsupportedInputText());
        LoadImage(input, format, source, &warnings);
        return;
    }
    PixelBuffer data;
    const std::size_t size = ReadAll(STDIN_FILENO, data);
    if (size == 0) return;  // as an empty file: an image without pixels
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
