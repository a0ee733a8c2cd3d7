#include "file_job.h"

#include <new>
#include <utility>

#include "enlargement_job.h"
#include "errors.h"
#include "imagefiles.h"
#include "jpegimage.h"
#include "load_image.h"
#include "time_report.h"

FileFailure::FileFailure(std::string file, const std::string& message)
    : std::runtime_error(message), file_(std::move(file)) {}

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
        if (!LoadImageFile(job.input, source))
            throw BmxError("unsupported file type (only .bmp and .jpg are read)");
        outcome.width = source.Width();
        outcome.height = source.Height();
        if (loaded) loaded(outcome);
        // Stored, such a raster would be a file of 0 bytes.
        if (source.Width() == 0 || source.Height() == 0) throw BmxError("image has no pixels");

        // Everything the runs need is allocated before the first one is timed.
        outcome.times.reserve(static_cast<std::size_t>(job.repeat));
        ToolClock::time_point started;
        const auto start = [&] { started = ToolClock::now(); };
        const auto stop = [&] { outcome.times.push_back(Microseconds(started, ToolClock::now())); };
        if (enlarge) {
            RunEnlargement(source, job.factor, result, {.sized = {}, .start = start, .stop = stop},
                           job.repeat);
        } else {
            // Only converted: the times are 0, so scripts always find a time.
            for (int i = 0; i < job.repeat; ++i) {
                start();
                stop();
            }
        }
    } catch (...) {
        throw FileFailure(job.input, ToolErrorText(std::current_exception()));
    }

    const TBitmap& stored = enlarge ? result : source;
    try {
        stored.SaveToFile(job.output);
    } catch (...) {
        throw FileFailure(job.output, ToolErrorText(std::current_exception()));
    }
    outcome.storedWidth = stored.Width();
    outcome.storedHeight = stored.Height();
    return outcome;
}
