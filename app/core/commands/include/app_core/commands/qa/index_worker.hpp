#pragma once
// Builds sessions' search indexes ahead of the first question: one session at a time, on one thread
// of the lowest scheduling class, so a recording or a finalize always has the processor first. A
// question still rebuilds whatever is not current when it is asked; the two take turns per folder.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>


namespace app_core::commands::qa {

struct IndexWorkerCounts {
    std::uint64_t built = 0;    // indexes written
    std::uint64_t current = 0;  // sessions found current, or with no passage to index
    std::uint64_t failed = 0;   // rebuilds that failed (logged)
    bool operator==(const IndexWorkerCounts&) const = default;
};

class IndexWorker {
public:
    struct Options {
        // The idle scheduling class; off where a caller waits for the work (tools, tests on a busy machine).
        bool lowest_priority = true;
    };
    // Works on the profile's sessions with the model load_embedder finds, loaded for each batch of
    // work and dropped after it. Nothing runs until something is requested.
    explicit IndexWorker(std::filesystem::path profile, Options options);
    explicit IndexWorker(std::filesystem::path profile) : IndexWorker(std::move(profile), Options{}) {}
    ~IndexWorker();  // stops between two batches of passages (nothing of that session written) and joins
    IndexWorker(const IndexWorker&) = delete;
    IndexWorker& operator=(const IndexWorker&) = delete;

    // Queues one session by id (once, however often asked before it runs).
    void request(std::string session_id);
    // Queues every listed session: the start-up pass.
    void request_all();
    // Blocks until nothing is queued or being built.
    void wait_idle();
    IndexWorkerCounts counts() const;

private:
    void run();
    std::deque<std::string> take_batch(std::unique_lock<std::mutex>& lock);
    void index_all(std::deque<std::string> batch);

    const std::filesystem::path profile_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::string> queue_;
    std::set<std::string> queued_;
    bool all_requested_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> stop_flag_{false};  // stopping_, for the rebuild under way to see between its batches
    IndexWorkerCounts counts_;
    std::thread thread_;
};

}  // namespace app_core::commands::qa
