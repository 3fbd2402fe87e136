#include "recording/archive_worker.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "logging/log.hpp"
#include "recording/compress.hpp"
#include "records/manifest_store.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "recording::compress::archive_worker";

// A file the capture may still be finishing (its header is patched as the chunk closes) is read
// only once it has been left alone this long: a write within the same clock tick could otherwise
// leave its modification time unchanged.
constexpr auto kSettled = std::chrono::seconds(2);

void lower_priority() {
    sched_param param{};
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0) logging::debug(kTarget, "idle scheduling refused");
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

// How long until every file of the chunks has been left alone for kSettled; zero when they have.
std::chrono::nanoseconds unsettled_for(const fs::path& dir, const std::vector<ArchiveChunk>& chunks) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::chrono::nanoseconds wait{0};
    for (const auto& c : chunks)
        for (const auto* rel : {&c.mic_wav_relative, &c.system_wav_relative}) {
            struct stat st {};
            if (::stat((dir / *rel).c_str(), &st) != 0) continue;
            const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
            wait = std::max(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(mtime + kSettled - now));
        }
    return wait;
}

}  // namespace

ArchiveWorker::ArchiveWorker(fs::path session_dir, std::uint32_t bitrate_kbps)
    : dir_(std::move(session_dir)), kbps_(bitrate_kbps) {
    thread_ = std::thread([this] { run(); });
}

ArchiveWorker::~ArchiveWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ArchiveWorker::chunk_closed() {
    {
        std::lock_guard lock(mutex_);
        ++requested_;
    }
    wake_.notify_all();
}

void ArchiveWorker::wait_passes(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stop_ || passes_ >= n; });
}

void ArchiveWorker::run() {
    pthread_setname_np(pthread_self(), "archive-ahead");
    lower_priority();
    std::uint64_t done = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || requested_ > done; });
            if (stop_) return;
            done = requested_;  // one pass covers every chunk closed so far
        }
        pass();
        {
            std::lock_guard lock(mutex_);
            ++passes_;
        }
        wake_.notify_all();
    }
}

void ArchiveWorker::pass() {
    auto manifest = records::load_manifest(dir_);
    if (!manifest) return;
    // Only closed chunks: the open one is still being written.
    manifest->chunks.erase(std::remove_if(manifest->chunks.begin(), manifest->chunks.end(),
                                          [](const auto& c) { return !c.ended_at_unix_seconds; }),
                           manifest->chunks.end());
    const auto chunks = archive_chunks(*manifest);
    if (chunks.empty()) return;
    for (auto wait = unsettled_for(dir_, chunks); wait.count() > 0; wait = unsettled_for(dir_, chunks)) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, wait, [&] { return stop_.load(); })) return;
    }
    if (auto encoded = prebuild_archive_segments(dir_, chunks, kbps_, stop_); !encoded)
        logging::debug(kTarget, "{}: {}", dir_.string(), encoded.error().message());
    else if (*encoded > 0)
        logging::debug(kTarget, "{}: {} archive segment(s) encoded ahead", dir_.string(), *encoded);
}

}  // namespace recording::compress
