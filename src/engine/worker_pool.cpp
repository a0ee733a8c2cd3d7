/*
 * Spreads numbered tasks over detached threads and the calling thread, and settles how many
 * threads to use. A call queues a batch, wakes the workers and then claims indices itself from the
 * batch's atomic counter, as the workers do. Completions are counted under the pool's mutex, and
 * the caller sleeps until the count is full. The default thread count comes from BMX_THREADS if
 * valid, otherwise from the process's affinity mask.
 */
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine.h"

namespace {

// One caller's tasks. Indices are claimed by whoever comes first, the
// caller included; the caller waits until every claimed task has run.
struct Batch {
    // Borrowed from the caller: Run returns only after the last task, and a worker arriving later
    // draws an index past the end, so it never follows this pointer.
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    // Runs past count, since each thread that finds nothing left still adds one; hence the tests
    // for "at least count", not equality.
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;  // under the pool's mutex
    std::condition_variable finished;
};

class WorkerPool {
public:
    static WorkerPool& Shared() {
        // Never destroyed: workers may still wait on it while the process ends.
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    void Run(std::size_t count, const std::function<void(std::size_t)>& task) {
        // Shared, because a worker may still hold the batch after Run has returned.
        auto batch = std::make_shared<Batch>();
        batch->task = &task;
        batch->count = count;
        {
            std::lock_guard lock(mutex_);
            // Needs count of at least 1, or the subtraction wraps; RunOnWorkers passes 2 or more.
            // For 8 tasks it asks for 7 workers, the caller being the eighth thread.
            Grow(count - 1);
            pending_.push_back(batch);
        }
        work_.notify_all();
        RunClaimed(*batch);
        std::unique_lock lock(mutex_);
        batch->finished.wait(lock, [&] { return batch->done == batch->count; });
        // A worker may have dropped the batch already; Drop then finds nothing.
        Drop(batch.get());
    }

private:
    WorkerPool() = default;

    // Runs the batch's tasks until none is left to claim.
    void RunClaimed(Batch& batch) {
        for (std::size_t i; (i = batch.next.fetch_add(1)) < batch.count;) {
            (*batch.task)(i);
            std::lock_guard lock(mutex_);
            if (++batch.done == batch.count) batch.finished.notify_all();
        }
    }

    void Drop(const Batch* batch) {
        const auto at =
            std::find_if(pending_.begin(), pending_.end(), [&](const auto& b) { return b.get() == batch; });
        if (at != pending_.end()) pending_.erase(at);
    }

    // Threads are added as callers ask for more, and kept (detached) for
    // the life of the process.
    void Grow(std::size_t workers) {
        for (; workers_ < std::min(workers, kMostWorkers); ++workers_)
            std::thread([this] { Work(); }).detach();
    }

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !pending_.empty(); });
            std::shared_ptr<Batch> batch = pending_.front();
            // Left at the front, a fully claimed batch would keep the wait condition true and the
            // workers spinning.
            if (batch->next.load() >= batch->count) {
                Drop(batch.get());  // all claimed: let the next batch come to the front
                continue;
            }
            // Tasks run unlocked, as RunClaimed takes the same mutex after each one.
            lock.unlock();
            RunClaimed(*batch);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Batch>> pending_;
    static constexpr std::size_t kMostWorkers = 255;
    std::size_t workers_ = 0;
};

}  // namespace

void RunOnWorkers(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1) {
        task(0);
        return;
    }
    WorkerPool::Shared().Run(count, task);
}

std::optional<unsigned> ThreadCountNamed(std::string_view text) {
    unsigned n = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // A number too large for unsigned comes back as an error; leading zeros pass, so "007" gives
    // 7.
    if (error != std::errc() || end != text.data() + text.size() || n == 0 || n > kMostThreads)
        return std::nullopt;
    return n;
}

std::optional<unsigned> ThreadsSetting() {
    const char* text = std::getenv("BMX_THREADS");
    if (!text || !*text) return std::nullopt;
    return ThreadCountNamed(text);
}

unsigned CoresAvailable() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned EngineThreads() {
    static const unsigned threads = [] {
        if (const auto n = ThreadsSetting()) return *n;
        return CoresAvailable();
    }();
    return threads;
}

std::string ThreadsSettingError() {
    const char* text = std::getenv("BMX_THREADS");
    if (!text || !*text || ThreadCountNamed(text)) return {};
    return std::string("BMX_THREADS=") + text + " is not a thread count (a whole number from 1 to " +
           std::to_string(kMostThreads) + ")";
}
