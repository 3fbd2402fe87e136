#pragma once
// Encodes the archive's segments while the meeting is still recorded, so that building meeting.opus
// after Stop is left with the last few minutes. One thread of the idle scheduling class: it runs
// only on a processor nothing else wants, so capture, the live pipeline and anything else on a busy
// machine go first, and it simply waits its turn meanwhile.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace recording::compress {

class ArchiveWorker {
public:
    ArchiveWorker(std::filesystem::path session_dir, std::uint32_t bitrate_kbps);
    ~ArchiveWorker();  // stops between two blocks and joins
    ArchiveWorker(const ArchiveWorker&) = delete;
    ArchiveWorker& operator=(const ArchiveWorker&) = delete;

    // A chunk was closed: the closed chunks in manifest.json are worth another pass.
    void chunk_closed();
    // Passes completed since the start (each over every closed chunk at that time).
    std::uint64_t passes() const { return passes_.load(); }
    // Blocks until `passes()` reaches `n` (or the worker stops).
    void wait_passes(std::uint64_t n);

private:
    void run();
    void pass();

    std::filesystem::path dir_;
    std::uint32_t kbps_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t requested_ = 0;  // under mutex_
    std::thread thread_;
};

}  // namespace recording::compress
