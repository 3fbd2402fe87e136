// The production binding of the finalize pipeline's outside operations. Operations whose area is
// not built yet answer as their absent piece does (no model, no provider), so the cascade takes
// its documented fallbacks.
#include "app_core/commands/llm.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "records/transcript.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::pipeline {
namespace {

// Segments without a speaker cluster in the cleaned (else raw) transcript.
bool transcript_lacks_clusters(const fs::path& profile, const std::string& session_id) {
    const fs::path dir = paths::session_dir(profile, session_id);
    // The raw transcript is tried only when the cleaned one cannot be read. A cleaned one that
    // reads but does not parse answers false below, without a look at the raw one.
    auto bytes = syncsafe::read(dir / "transcript.dedup.json");
    if (!bytes) bytes = syncsafe::read(dir / "transcript.json");
    // Without a transcript there is nothing to assign speakers to, so the answer is no rather than
    // an error.
    if (!bytes) return false;
    auto t = records::SessionTranscript::deserialize(*bytes);
    if (!t) return false;
    for (const auto& c : t->chunks)
        for (const auto& tr : c.tracks)
            for (const auto& s : tr.segments)
                if (!s.speaker_id) return true;
    return false;
}

}  // namespace

// Binds the operations one by one. Those without a working piece behind them ignore their
// arguments and answer at once: with an error where a result was asked for, or with an empty
// success where having nothing to do is a proper answer.
Services production_services() {
    Services s;
    s.select_engine = select_transcription_engine;
    s.transcribe_chunks = [](const providers_local::BatchAsrEngine&, const fs::path&, std::string_view,
                             const std::optional<std::string>&,
                             const ChunkProgress&) -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        // Returned before any chunk is looked at, so the progress callback is not called.
        return std::unexpected(providers_http::ProviderHttpError::message("chunk transcription is not available in this build"));
    };
    // Nothing to clear, as the transcription above writes no checkpoints.
    s.clear_chunk_checkpoints = [](const fs::path&) {};
    s.generate_summary = [](AppState&, VaultState&, const SummaryRequest&) -> std::expected<records::SessionSummary, AppError> {
        return std::unexpected(AppError::config(std::string(llm::NO_PROVIDER)));
    };
    s.extract_chapters = [](AppState&, VaultState&, const ChaptersRequest&) -> std::expected<ChaptersOutcome, AppError> {
        // A value and not an error, unlike the summary above: the reason travels as text inside
        // the outcome.
        return ChaptersOutcome{true, "no provider configured", 0};
    };
    s.polish_segments = [](summarize::chat::ChatBackend&,
                           const std::vector<PolishItem>&) -> std::expected<std::vector<std::string>, std::string> {
        return std::unexpected(std::string("transcript polish is not available in this build"));
    };
    // This and the chat backend below do real work through the llm functions; the provider
    // resolved here is what the backend is then built from.
    s.resolve_provider = [](const AppState& app, VaultState& vault, std::optional<records::ProviderKind> kind, std::string_view label) {
        return llm::resolve_provider(app, vault, kind, label);
    };
    s.build_chat_backend = [](const llm::ResolvedProvider& resolved, const std::optional<std::string>& model) {
        return llm::build_chat_backend(resolved, model);
    };
    // Reads the transcript files from disk, so it has to be asked after they are written; before
    // that it answers false.
    s.needs_diarization = transcript_lacks_clusters;
    s.diarize_session = [](AppState&, const std::string&, std::optional<std::uint32_t>) -> std::expected<DiarizeSummary, AppError> {
        return std::unexpected(AppError::config("diarization model missing"));
    };
    s.auto_match_session = [](AppState&, VaultState&, const std::string&) -> std::expected<std::uint32_t, AppError> {
        return std::unexpected(AppError::config("voiceprint model missing"));
    };
    s.unlabeled_clusters = [](AppState&, const std::string&) -> std::expected<std::vector<std::uint32_t>, AppError> {
        // An empty list is a success and tells the caller that no cluster is waiting for a name.
        return std::vector<std::uint32_t>{};
    };
    s.rerender_transcript = [](AppState& app, VaultState&, const std::string& session_id) { return render_transcript_md(app, session_id); };
    s.write_transcript_md = [](const fs::path& dir, std::string_view markdown) -> std::expected<void, AppError> {
        // Written atomically, so a reader finds the old text or the new one and not a half-written
        // file.
        if (auto w = syncsafe::write_atomic(dir / "transcript.md", markdown); !w) return std::unexpected(AppError::io(w.error().message()));
        return {};
    };
    return s;
}

}  // namespace app_core::commands::pipeline

namespace app_core::state {

const commands::pipeline::Services& AppState::services() const {
    // Built on the first call and shared by every AppState; C++ makes this first construction
    // happen once even when threads race for it. Services set on the AppState itself take
    // precedence, which is how a changed set, such as one from with_stub_asr, gets used.
    static const commands::pipeline::Services production = commands::pipeline::production_services();
    return services_ ? *services_ : production;
}

}  // namespace app_core::state
