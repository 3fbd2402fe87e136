#pragma once
// The offline passes of each chunk, run while the meeting is still recorded: echo cancelling and
// denoising (their outputs stamped, see chunk_passes.hpp), the archive's segments (see
// compress.hpp) and, when the recorder is given one, the transcription, so that finalize after Stop
// is left with the last chunk. One thread of the idle scheduling class: it runs only on a processor
// nothing else wants, so capture, the live pipeline and anything else on a busy machine go first,
// and it simply waits its turn meanwhile.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "records/manifest_parts.hpp"

namespace recording::recorder {

// The transcription ahead of finalize: given the closed chunks as finalize will list them (their
// echo-cancelled files named); it must give up soon once `stop` is raised.
using TranscribeAhead = std::function<void(const std::filesystem::path& session_dir,
                                           const std::vector<records::ChunkManifest>& closed, const std::atomic<bool>& stop)>;

struct ChunkWorkerOptions {
    std::uint32_t archive_kbps = 24;
    // Whether the echo-cancel pass will run after stop (asked before each chunk).
    std::function<bool()> echo_cancel = [] { return false; };
    // Last in each pass, when set.
    TranscribeAhead transcribe = nullptr;
    // Whether the denoise pass will run after stop (the setting as the recording began).
    bool denoise = false;
};

// One pass over the chunks manifest.json lists as closed, on the caller's thread: what the worker
// does each time a chunk closes (the caller waits for the chunk files to settle). Ends early once
// `stop` is set.
void run_chunk_passes_ahead(const std::filesystem::path& session_dir, const ChunkWorkerOptions& options,
                            const std::atomic<bool>& stop);

class ChunkWorker {
public:
    ChunkWorker(std::filesystem::path session_dir, ChunkWorkerOptions options);
    // Stops (between two blocks of the archive or the denoiser, frames of the echo canceller) and joins.
    ~ChunkWorker();
    // Asks it to stop without waiting, so that it winds down while the caller does other work.
    void request_stop();
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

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
    ChunkWorkerOptions options_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t requested_ = 0;  // under mutex_
    std::thread thread_;
};

}  // namespace recording::recorder
