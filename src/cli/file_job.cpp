#include "file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include "atomic_replace.h"
#include "bmp_writer.h"
#include "enlargement_job.h"
#include "errors.h"
#include "imagefiles.h"
#include "jpeg_writer.h"
#include "load_image.h"
#include "png_writer.h"
#include "regular_file.h"
#include "row_source.h"
#include "streamed_job.h"
#include "tiff_writer.h"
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
    if (format == ImageFormat::None)
        throw BmxError("unsupported file type (not a BMP, JPEG, PNG or TIFF file)");
    LoadImage(std::move(data), size, format, source, &warnings);
}

// The writer the job's format asks for, into fd.
std::unique_ptr<RowSink> OpenSink(int fd, const FileJob& job, int width, int height) {
    switch (job.format) {
        case OutputFormat::Png:
            return OpenPngSink(fd, width, height, job.pngLevel >= 0 ? job.pngLevel : kDefaultPngLevel,
                               static_cast<unsigned>(job.threads));
        case OutputFormat::Tiff:
            return OpenTiffSink(fd, width, height,
                                job.tiffCompression >= 0 ? static_cast<TiffCompression>(job.tiffCompression)
                                                         : kDefaultTiffCompression);
        case OutputFormat::Jpeg:
            return OpenJpegSink(fd, width, height, job.quality > 0 ? job.quality : kDefaultJpegQuality);
        case OutputFormat::Bmp: break;
    }
    return OpenBmpSink(fd, width, height);
}

// Runs `write` on the output's descriptor: a file stored as ReplaceFile
// stores it, or standard output. libtiff finishes a file by going back to
// its start, so a TIFF for a pipe or a device is written into a temporary
// file first and copied out.
void WriteOutput(const FileJob& job, const std::function<void(int fd)>& write) {
    const auto run = [&](int fd, bool seekable) {
        if (job.format != OutputFormat::Tiff || seekable) return write(fd);
        const int scratch = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (scratch < 0) throw CreateError(P_tmpdir, errno);
        try {
            write(scratch);
            CopyOut(scratch, fd);
        } catch (...) {
            ::close(scratch);
            throw;
        }
        ::close(scratch);
    };
    if (job.output == "-")
        run(STDOUT_FILENO, false);
    else
        ReplaceFile(job.output, [&](int fd, bool regular) { run(fd, regular); });
}

// The whole-image job's store: a BMP as the window stores it, the other
// formats through their writers.
void StoreOutput(const TBitmap& image, const FileJob& job) {
    if (job.format == OutputFormat::Bmp) {
        if (job.output == "-")
            image.SaveToDescriptor(STDOUT_FILENO);
        else
            image.SaveToFile(job.output);
        return;
    }
    if (image.Width() <= 0 || image.Height() <= 0) return WriteOutput(job, [](int) {});
    WriteOutput(job, [&](int fd) {
        const auto sink = OpenSink(fd, job, image.Width(), image.Height());
        for (int y = 0; y < image.Height(); ++y)
            sink->WriteRows(static_cast<const std::uint8_t*>(image.ScanLine(y)), 0, 1);
        sink->Finish();
    });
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
            .quality = options.quality,
            .tiffCompression = options.tiffCompression,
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

namespace {

// A source that names the input in whatever it throws, so that a failure
// in the middle of the stream is told apart from the output's.
class NamedSource : public RowSource {
public:
    NamedSource(RowSource& inner, std::string name)
        : RowSource(inner.Width(), inner.Height()), inner_(inner), name_(std::move(name)) {
        warnings_ = inner.Warnings();
    }

private:
    void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) override {
        try {
            inner_.ReadRows(out, stride, count);
        } catch (...) {
            throw FileFailure(name_, ToolErrorText(std::current_exception()));
        }
        warnings_ = inner_.Warnings();
    }
    RowSource& inner_;
    std::string name_;
};

// The job as a stream of rows: the input read, enlarged and written a band
// at a time, so neither image is whole in memory (but where the output
// needs it: a BMP into a pipe goes out bottom first).
JobResult RunStreamed(const FileJob& job, const std::function<void(const JobResult&)>& loaded) {
    JobResult outcome;
    PixelBuffer piped;
    std::unique_ptr<ByteSource> bytes;
    std::unique_ptr<RowSource> opened;
    std::optional<Enlargement> enlargement;
    try {
        ImageFormat format;
        if (job.input == "-") {
            const std::size_t size = ReadAll(STDIN_FILENO, piped);
            if (size == 0) throw BmxError(kEmptyInputText);
            format = FormatOfContent(piped.data(), size);
            if (format == ImageFormat::None)
                throw BmxError("unsupported file type (not a BMP, JPEG, PNG or TIFF file)");
            bytes = std::make_unique<MemoryBytes>(piped.data(), size);
        } else {
            format = FormatOfName(job.input);
            if (format == ImageFormat::None) throw BmxError(UnsupportedInputText());
            auto file = std::make_unique<RegularFile>(job.input);
            if (file->Size() == 0) throw BmxError(kEmptyInputText);
            bytes = std::move(file);
        }
        opened = OpenRowSource(*bytes, format);
        outcome.width = opened->Width();
        outcome.height = opened->Height();
        outcome.warnings = opened->Warnings();
        if (loaded) loaded(outcome);
        // Stored, such a raster would be a file of 0 bytes.
        if (outcome.width == 0 || outcome.height == 0) throw BmxError("image has no pixels");
        if (job.factor != 1) enlargement = StreamedEnlargement(*opened, job.factor);
    } catch (...) {
        throw FileFailure(InputName(job.input), ToolErrorText(std::current_exception()));
    }

    NamedSource source(*opened, InputName(job.input));
    const int factor = job.factor;
    // Known before the input is read any further.
    if (job.format == OutputFormat::Bmp && !FitsBmp(static_cast<std::uint64_t>(factor) * source.Width(),
                                                    static_cast<std::uint64_t>(factor) * source.Height()))
        throw FileFailure(OutputName(job.output), kBmpTooLargeText);
    if (job.format == OutputFormat::Jpeg)
        if (const std::string refusal = JpegSizeRefusal(factor * source.Width(), factor * source.Height());
            !refusal.empty())
            throw FileFailure(OutputName(job.output), refusal);
    double enlarging = 0;
    ToolClock::time_point started;
    const StreamHooks hooks{.start = [&] { started = ToolClock::now(); },
                            .stop = [&] { enlarging += Microseconds(started, ToolClock::now()); },
                            .read = {},
                            .bandResultBytes = 0};
    const auto stream = [&](int fd) {
        const int width = factor * source.Width(), height = factor * source.Height();
        if (enlargement && job.format == OutputFormat::Bmp &&
            (job.output == "-" || WritesBmpBottomFirst(fd))) {
            // Into a pipe a BMP goes out bottom row first: the source is held,
            // not the nine times larger result.
            const auto sink = OpenBottomFirstBmpSink(fd, width, height);
            StreamEnlargementBottomUp(source, *enlargement, *sink, hooks, static_cast<unsigned>(job.threads));
            return;
        }
        const auto sink = OpenSink(fd, job, width, height);
        if (enlargement)
            StreamEnlargement(source, *enlargement, *sink, hooks, static_cast<unsigned>(job.threads));
        else
            PassRows(source, *sink);
    };
    try {
        WriteOutput(job, stream);
    } catch (const FileFailure&) {
        throw;
    } catch (...) {
        throw FileFailure(OutputName(job.output), ToolErrorText(std::current_exception()));
    }
    outcome.warnings = source.Warnings();
    outcome.times.push_back(enlarging);
    outcome.storedWidth = factor * source.Width();
    outcome.storedHeight = factor * source.Height();
    return outcome;
}

}  // namespace

JobResult RunFileJob(const FileJob& job, const std::function<void(const JobResult&)>& loaded) {
    JobResult outcome;
    TBitmap source, result;
    const bool enlarge = job.factor != 1;
    // Checked before the input is read: a long decode is not wasted on an
    // output that cannot be stored.
    if (const int error = OutputProblem(job.output); error != 0)
        throw FileFailure(OutputName(job.output), CreateError(job.output, error).ToolText());
    // Repeated runs time the enlargement of the whole image; under --strict
    // the whole input is read before a byte of the output is written.
    if (job.repeat == 1 && !job.strict) return RunStreamed(job, loaded);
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
