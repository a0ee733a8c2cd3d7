/*
 * Enlarges many files into one folder with several worker threads. RunBatch checks the folder,
 * makes one job per input and has Refusals sort out clashing outputs before a worker starts. The
 * jobs left go through WorkQueue to the workers, which send back one Outcome each; a refused job
 * gets its Outcome straight away. The main thread counts these until it has one for every job, and
 * does all the printing: errors and warnings as they arrive, "saved" lines in input order, with
 * Progress redrawn in between.
 */
#include "batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "errors.h"
#include "file_job.h"
#include "filenames.h"
#include "load_image.h"
#include "time_report.h"

namespace {

constexpr const char* kProgram = "bitmap-expand";

// What became of one job. The index ties it to its input, since outcomes arrive in the order the
// jobs end.
struct Outcome {
    std::size_t index = 0;
    std::optional<JobResult> result;  // empty when the file failed
    std::string file, message;
};

// An inode number is unique only within its file system, so the device belongs to the key.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator<(const FileIdentity& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

// stat follows symbolic links, so two spellings of a path, or a link and its target, give the same
// identity. Empty when stat fails, as for an output that does not exist yet.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Refuses, before anything is written, every input whose output would
// replace another output of the run, or a file given as an input (which
// might not have been read yet, or is the user's original).
std::vector<std::optional<std::string>> Refusals(const std::vector<FileJob>& jobs) {
    std::vector<std::optional<std::string>> refusals(jobs.size());
    // Filled from all jobs before the first check, so an output is also held against inputs that
    // come later in the list.
    std::map<FileIdentity, std::string> inputs;
    for (const FileJob& job : jobs)
        if (const auto id = IdentityOf(job.input)) inputs.emplace(*id, job.input);
    std::map<std::string, std::string> firstOwner;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const FileJob& job = jobs[i];
        // Read by no reader, it takes no output name from another input.
        if (FormatOfName(job.input) == ImageFormat::None) {
            refusals[i] = UnsupportedInputText();
            continue;
        }
        // The first input to claim an output name keeps it: with a/x.bmp and b/x.jpg both going to
        // out/x.bmp, the second is refused. A claim stands even if its owner is then refused for
        // overwriting an input.
        const auto [owner, isNew] = firstOwner.emplace(job.output, job.input);
        if (!isNew) {
            refusals[i] = job.output + " would overwrite the output of " + owner->second;
        } else if (const auto id = IdentityOf(job.output)) {
            // Catches an input that already lies in the output folder under its output's name,
            // such as out/x.bmp enlarged into out.
            if (const auto input = inputs.find(*id); input != inputs.end())
                refusals[i] = job.output + " would overwrite the input " + input->second;
        }
    }
    return refusals;
}

// The progress line on a terminal: files done, their total and the rate,
// redrawn in place; other output clears it first.
class Progress {
public:
    Progress(std::size_t total, bool shown, bool stdoutShared)
        : total_(total), shown_(shown), stdoutShared_(stdoutShared) {}

    void Done() { ++done_; }

    void Draw(bool force = false) {
        if (!shown_) return;
        const auto now = Clock::now();
        // At most ten redraws a second, unless forced. After Clear the line is gone from the
        // screen, so the next call draws it without waiting.
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[96];
        // The escape sequence erases what a longer earlier line left behind. The rate is the
        // average since construction: 30 files after 2 seconds give 15.0.
        std::snprintf(line, sizeof line, "\r%zu/%zu files, %.1f files/s\x1b[K", done_, total_,
                      seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
        std::cerr << line << std::flush;
        drawn_ = true;
        lastDraw_ = now;
    }

    void BeforeStdout() {
        // Output to a file or pipe does not touch the terminal, so the progress line can stay.
        if (stdoutShared_) Clear();
    }
    void BeforeStderr() { Clear(); }

    void Finish() {
        if (!shown_) return;
        Draw(true);
        std::cerr << '\n' << std::flush;
        // The final count now stands on a line of its own, and a later Clear must not erase it.
        drawn_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Clear() {
        if (shown_ && drawn_) {
            std::cerr << "\r\x1b[K" << std::flush;
            drawn_ = false;
        }
    }

    std::size_t total_, done_ = 0;
    bool shown_, stdoutShared_, drawn_ = false;
    Clock::time_point start_ = Clock::now(), lastDraw_{};
};

// Jobs handed out in input order; outcomes queued for the main thread,
// which alone writes to stdout and stderr.
class WorkQueue {
public:
    explicit WorkQueue(const std::vector<FileJob>& jobs) : jobs_(jobs) {}

    // Takes no lock, so every call has to come before the first worker starts; from then on
    // pending_ is only read.
    void Enqueue(std::size_t index) { pending_.push_back(index); }

    void Work() {
        for (;;) {
            // The atomic increment gives each slot to exactly one worker.
            const std::size_t slot = next_.fetch_add(1);
            if (slot >= pending_.size()) return;
            const std::size_t index = pending_[slot];
            Outcome outcome;
            outcome.index = index;
            // Nothing may escape: an exception leaving the thread function would end the program,
            // and RunBatch waits for an outcome from each job.
            try {
                outcome.result = RunFileJob(jobs_[index]);
            } catch (const FileFailure& failure) {
                outcome.file = failure.File();
                outcome.message = failure.what();
            } catch (...) {
                outcome.file = jobs_[index].input;
                outcome.message = ToolErrorText(std::current_exception());
            }
            Post(std::move(outcome));
        }
    }

    void Post(Outcome outcome) {
        {
            const std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        ready_.notify_one();
    }

    // Waits a little for outcomes and takes those there are.
    std::deque<Outcome> Take(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        // Returns at once if outcomes are already queued; after the time is up the result may be
        // empty.
        ready_.wait_for(lock, wait, [&] { return !outcomes_.empty(); });
        std::deque<Outcome> taken;
        // Swapping the whole queue out keeps the lock short, so workers can post while the main
        // thread prints.
        taken.swap(outcomes_);
        return taken;
    }

    std::size_t Pending() const { return pending_.size(); }

private:
    const std::vector<FileJob>& jobs_;
    std::vector<std::size_t> pending_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Outcome> outcomes_;
};

}  // namespace

// With "out" or "out/", "in/cat.jpg" becomes "out/cat.bmp" for the BMP format.
std::string BatchOutputPath(const std::string& folder, const std::string& input, OutputFormat format) {
    const std::string name = ExtractFileName(input);
    const std::string stem = name.substr(0, name.size() - ExtractFileExt(name).size());
    const bool slash = !folder.empty() && folder.back() == '/';
    return folder + (slash ? "" : "/") + stem + ExtensionOf(format);
}

int RunBatch(const Options& options) {
    struct stat folder {};
    // Zero for a directory, the reason from stat if that failed, ENOTDIR for anything else that
    // exists.
    const int error = ::stat(options.outputDir.c_str(), &folder) != 0 ? errno
                      : S_ISDIR(folder.st_mode)                       ? 0
                                                                      : ENOTDIR;
    if (error != 0) {
        std::cerr << kProgram << ": " << options.outputDir << ": " << SystemErrorText(error) << '\n';
        return 1;
    }

    std::vector<FileJob> jobs;
    jobs.reserve(options.inputs.size());
    for (const std::string& input : options.inputs)
        jobs.push_back(JobFor(options, input, BatchOutputPath(options.outputDir, input, options.format)));

    // The queue keeps a reference to jobs, which must not change from here on. The threads are
    // declared after both, so on an early exit they are joined before either is destroyed.
    WorkQueue queue(jobs);
    const auto refusals = Refusals(jobs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (refusals[i])
            queue.Post({i, std::nullopt, jobs[i].input, *refusals[i]});
        else
            queue.Enqueue(i);
    }

    // Each worker holds one file's source and result at a time, so memory
    // stays bounded by the jobs in flight.
    std::vector<std::jthread> workers;
    // Asked for 8 with 3 files pending, 3 threads start. With every input refused none do, and the
    // loop below lives on the posted refusals alone.
    const std::size_t workerCount =
        std::min<std::size_t>(static_cast<std::size_t>(options.jobs), queue.Pending());
    for (std::size_t i = 0; i < workerCount; ++i) {
        try {
            workers.emplace_back([&queue] { queue.Work(); });
        } catch (const std::system_error&) {
            // Without a single worker the queue would never be emptied.
            if (workers.empty()) throw;
            break;  // fewer threads than asked for still finish the work
        }
    }

    const bool stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    Progress progress(jobs.size(), ::isatty(STDERR_FILENO) == 1, stdoutIsTerminal);
    progress.Draw(true);

    // Lines for stored files go out in input order.
    std::vector<std::optional<JobResult>> stored(jobs.size());
    // Set for failures too, so that a failed file is passed over and does not hold back the lines
    // after it. If file 2 ends first, it waits; file 0 is printed on arrival, and once file 1 has
    // failed, file 2 follows.
    std::vector<bool> reported(jobs.size(), false);
    std::size_t nextLine = 0, done = 0, failures = 0;
    const auto printLines = [&] {
        for (; nextLine < jobs.size() && reported[nextLine]; ++nextLine) {
            if (!stored[nextLine]) continue;
            const JobResult& r = *stored[nextLine];
            const std::string report = TimeReport(r.times);
            progress.BeforeStdout();
            std::cout << "saved: " << jobs[nextLine].output << " (" << r.storedWidth << " by "
                      << r.storedHeight << ") " << report << '\n';
            if (stdoutIsTerminal) std::cout << std::flush;
            stored[nextLine].reset();
        }
    };

    // Relies on exactly one outcome per job. The wait in Take is limited so that the progress line
    // keeps moving while large files are in work.
    while (done < jobs.size()) {
        for (Outcome& outcome : queue.Take(std::chrono::milliseconds(100))) {
            ++done;
            progress.Done();
            reported[outcome.index] = true;
            if (outcome.result) {
                if (outcome.result->warnings.Any()) {
                    progress.BeforeStderr();
                    std::cerr << kProgram << ": " << jobs[outcome.index].input
                              << ": warning: " << outcome.result->warnings.Text() << '\n';
                }
                stored[outcome.index] = std::move(outcome.result);
            } else {
                ++failures;
                progress.BeforeStderr();
                std::cerr << kProgram << ": " << outcome.file << ": " << outcome.message << '\n';
            }
        }
        printLines();
        progress.Draw();
    }
    for (auto& worker : workers) worker.join();
    printLines();
    progress.Finish();
    std::cout << std::flush;
    // After many inputs nobody counts error lines.
    if (jobs.size() > 1)
        std::cerr << kProgram << ": " << jobs.size() - failures << " saved, " << failures << " failed\n";
    // Refused inputs count as failures; a file stored with a warning does not.
    return failures > 0 ? 1 : 0;
}
