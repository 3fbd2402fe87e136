#pragma once
// The finalize cascade: a stopped session's folder turned into a finished meeting stage by stage
// (echo cancelling, denoising, transcription, de-duplication, diarization and voiceprint matching,
// the label gate), then the tail (summary, chapters, meeting.opus, finalized stamp). Work already on
// disk is skipped, so a cascade that died half-way can be run again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app_core/commands/finalize/stages.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::commands::finalize {

using error::AppError;
using state::AppState;
using state::VaultState;

// The background mixdown's thread. One not handed to the tail runs to its end on its own; it is
// joined by join_background_mixdowns (and at exit).
class MixdownHandle {
public:
    explicit MixdownHandle(std::thread thread) : thread_(std::move(thread)) {}
    MixdownHandle(MixdownHandle&&) noexcept = default;
    MixdownHandle& operator=(MixdownHandle&&) noexcept = default;
    ~MixdownHandle();
    void join();

private:
    std::thread thread_;
};
void join_background_mixdowns();

std::expected<FinalizeOutcome, AppError> run_finalize(AppState& app, VaultState& vault, const FinalizeRequest& req,
                                                      ProgressSink sink);
// Only the tail, after the speakers were named: finalizing 0.70 "resuming", then the tail's stages.
std::expected<std::optional<records::SessionSummary>, AppError> resume_after_labels(AppState& app, VaultState& vault,
                                                                                    const FinalizeRequest& req,
                                                                                    ProgressSink sink);

std::optional<records::SessionSummary> finalize_tail(AppState& app, VaultState& vault, const FinalizeRequest& req,
                                                     const ProgressSink& sink, Instant started,
                                                     std::optional<MixdownHandle> mixdown);

// The file is there and decodes as a session transcript (a corrupt one is logged).
bool artifact_present(const std::filesystem::path& path);

// The subdirectories of <session>/chunks in listing order.
std::vector<std::filesystem::path> chunk_folders(const std::filesystem::path& session_dir);
void echo_cancel_ticker(std::vector<std::filesystem::path> chunk_dirs, std::filesystem::path session_dir, StopSignal& stop,
                        std::uint64_t total, bool denoise, std::chrono::milliseconds tick = std::chrono::seconds(1));
void transcribe_progress(const std::filesystem::path& session_dir, std::uint64_t done, std::uint64_t total);

void background_mixdown(records::SessionManifest manifest, std::filesystem::path session_dir, std::string session_id);
void stamp_finalized(const std::filesystem::path& manifest_path);

}  // namespace app_core::commands::finalize
