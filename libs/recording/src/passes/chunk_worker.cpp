#include "recording/passes/chunk_worker.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "logging/log.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "recording/archive/compress.hpp"
#include "records/manifest_store.hpp"

namespace recording::recorder {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "recording::recorder::chunk_worker";

// A file the capture may still be finishing (its header is patched as the chunk closes) is read
// only once it has been left alone this long: a write within the same clock tick could otherwise
// leave its modification time unchanged.
constexpr auto kSettled = std::chrono::seconds(2);

// The lowest class there is (and the lowest nice value, where the class is refused). Work is checked
// for a stop often enough (a block, a frame) that even a starved thread ends soon once asked.
void lower_priority() {
    sched_param param{};
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0) logging::debug(kTarget, "idle scheduling refused");
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

// How long until every file of the closed chunks has been left alone for kSettled; zero when they have.
std::chrono::nanoseconds unsettled_for(const fs::path& dir, const std::vector<records::ChunkManifest>& chunks) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::chrono::nanoseconds wait{0};
    for (const auto& c : chunks) {
        if (!c.ended_at_unix_seconds) continue;
        for (const std::string_view rel : {std::string_view(c.mic_wav_relative), std::string_view(c.system_wav_relative)}) {
            struct stat st {};
            if (::stat((dir / rel).c_str(), &st) != 0) continue;
            const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
            wait = std::max(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(mtime + kSettled - now));
        }
    }
    return wait;
}

}  // namespace

ChunkWorker::ChunkWorker(fs::path session_dir, ChunkWorkerOptions options)
    : dir_(std::move(session_dir)), options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
}

ChunkWorker::~ChunkWorker() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

void ChunkWorker::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void ChunkWorker::chunk_closed() {
    {
        std::lock_guard lock(mutex_);
        ++requested_;
    }
    wake_.notify_all();
}

void ChunkWorker::wait_passes(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stop_ || passes_ >= n; });
}

void ChunkWorker::run() {
    pthread_setname_np(pthread_self(), "chunk-ahead");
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

void ChunkWorker::pass() {
    auto manifest = records::load_manifest(dir_);
    if (!manifest) return;
    const auto& chunks = manifest->chunks;
    for (auto wait = unsettled_for(dir_, chunks); wait.count() > 0; wait = unsettled_for(dir_, chunks)) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, wait, [&] { return stop_.load(); })) return;
    }
    run_chunk_passes_ahead(dir_, options_, stop_);
}

void run_chunk_passes_ahead(const fs::path& session_dir, const ChunkWorkerOptions& options, const std::atomic<bool>& stop) {
    auto manifest = records::load_manifest(session_dir);
    if (!manifest) return;
    // Only closed chunks: the open one is still being written.
    auto& chunks = manifest->chunks;
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(), [](const auto& c) { return !c.ended_at_unix_seconds; }),
                 chunks.end());
    if (chunks.empty()) return;
    // The outputs as finalize will list them, so the archive's segments are made from them.
    for (std::size_t i = 0; i < chunks.size() && !stop; ++i) {
        auto& c = chunks[i];
        if (options.echo_cancel()) {
            auto aec = aec_chunk(session_dir, manifest->sample_rate, c, i, &stop);
            if (!aec) logging::debug(kTarget, "chunk {}: echo cancelling ahead: {}", c.index, aec.error().message());
            else if (*aec) c.mic_aec_wav_relative = jsonrec::Path((*aec)->relative);
        }
        if (options.denoise && !stop)
            if (auto dn = denoise_chunk(session_dir, c, i, &stop)) c.mic_dn_wav_relative = jsonrec::Path(dn->relative);
    }
    if (stop) return;
    const auto archive = compress::archive_chunks(*manifest);
    if (auto encoded = compress::prebuild_archive_segments(session_dir, archive, options.archive_kbps, stop); !encoded)
        logging::debug(kTarget, "{}: {}", session_dir.string(), encoded.error().message());
    else if (*encoded > 0)
        logging::debug(kTarget, "{}: {} archive segment(s) encoded ahead", session_dir.string(), *encoded);
    if (options.transcribe && !stop) options.transcribe(session_dir, chunks, stop);
}

}  // namespace recording::recorder
