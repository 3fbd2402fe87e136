#pragma once
// The operations of other areas that the finalize pipeline calls, one function each, so that the
// cascade can run against fakes in tests. The process's set is its wiring's (app_core::startup::wire);
// an AppState may hold one of its own.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/llm/providers.hpp"
#include "app_core/sessions/workflow_snapshot.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "providers_http/error.hpp"
#include "providers_local/batch_engine.hpp"
#include "records/machine_settings.hpp"
#include "records/provider_config.hpp"
#include "records/summary.hpp"
#include "records/transcript.hpp"
#include "records/workflow.hpp"
#include "summarize/chat.hpp"

namespace app_core::commands::pipeline {

namespace fs = std::filesystem;
using error::AppError;
using state::AppState;
using state::VaultState;

// (done, total) counted in chunks.
using ChunkProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct SummaryRequest {
    std::string session_id;
    std::optional<std::string> model;
    std::optional<std::string> prompt_id;
    bool force = false;
    std::optional<records::ProviderKind> provider;
};

struct ChaptersRequest {
    std::string session_id;
    std::optional<records::ProviderKind> provider;
    std::optional<std::string> model;
};

// Chapters made (their count), or skipped with an optional reason.
struct ChaptersOutcome {
    bool skipped = false;
    std::optional<std::string> reason;
    std::size_t extracted = 0;
};

struct DiarizeSummary {
    std::uint32_t speakers = 0;
    std::uint32_t segments = 0;
};

struct PolishItem {
    std::string speaker;
    std::string text;
};

struct Services {
    // The batch engine choice (select_transcription_engine in production).
    std::function<std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError>(
        const records::MachineSettings& settings, const fs::path& models_dir, const std::optional<std::string>& model,
        const std::vector<std::string>& vocabulary)>
        select_engine;
    std::function<std::expected<records::SessionTranscript, providers_http::ProviderHttpError>(
        const providers_local::BatchAsrEngine& engine, const fs::path& session_dir, std::string_view manifest_json,
        const std::optional<std::string>& language, const ChunkProgress& progress)>
        transcribe_chunks;
    std::function<void(const fs::path& session_dir)> clear_chunk_checkpoints;

    std::function<std::expected<records::SessionSummary, AppError>(AppState&, VaultState&, const SummaryRequest&)>
        generate_summary;
    std::function<std::expected<ChaptersOutcome, AppError>(AppState&, VaultState&, const ChaptersRequest&)> extract_chapters;
    std::function<std::expected<std::vector<std::string>, std::string>(summarize::chat::ChatBackend&,
                                                                       const std::vector<PolishItem>&)>
        polish_segments;
    std::function<std::expected<llm::ResolvedProvider, AppError>(const AppState&, VaultState&,
                                                                 std::optional<records::ProviderKind>, std::string_view)>
        resolve_provider;
    std::function<std::expected<std::unique_ptr<summarize::chat::ChatBackend>, AppError>(const llm::ResolvedProvider&,
                                                                                        const std::optional<std::string>&)>
        build_chat_backend;

    std::function<bool(const fs::path& profile, const std::string& session_id)> needs_diarization;
    // The track override is left out: the cascade never passes one.
    std::function<std::expected<DiarizeSummary, AppError>(AppState&, const std::string& session_id,
                                                          std::optional<std::uint32_t> expected_speakers)>
        diarize_session;
    std::function<std::expected<std::uint32_t, AppError>(AppState&, VaultState&, const std::string& session_id)>
        auto_match_session;
    std::function<std::expected<std::vector<std::uint32_t>, AppError>(AppState&, const std::string& session_id)>
        unlabeled_clusters;

    std::function<std::expected<void, AppError>(AppState&, VaultState&, const std::string& session_id)> rerender_transcript;
    std::function<std::expected<void, AppError>(const fs::path& session_dir, std::string_view markdown)> write_transcript_md;

    // What the workflows are handed of a session's library event (app_core::wiring::hand_off).
    std::function<std::expected<sessions::WorkflowSnapshot, AppError>(AppState&, const std::string& session_id)> session_snapshot;

    // The start-up sweep's readings: Unix seconds (0 before 1970) and the kernel's available memory in
    // bytes (none when it cannot be read).
    std::function<std::uint64_t()> unix_now;
    std::function<std::optional<std::uint64_t>()> available_memory;
};

// The operations as the program runs them.
Services production_services();

// The set in use for APP: its own when set, else the wiring's. Replace it before any command runs
// on APP (tests put fakes here).
const Services& services(const AppState& app);
void set_services(AppState& app, std::shared_ptr<const Services> services);

}  // namespace app_core::commands::pipeline
