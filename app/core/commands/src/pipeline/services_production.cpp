// The production binding of the finalize pipeline's outside operations.
#include "app_core/commands/chapters/chapters.hpp"
#include "app_core/commands/llm/providers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/commands/voiceprints/match.hpp"
#include "app_core/commands/voiceprints/runner.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "app_core/wiring.hpp"
#include "providers_http/orchestrator.hpp"
#include "records/transcript.hpp"
#include "summarize/polish.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::pipeline {

// Fills each operation the pipeline calls through Services with its real implementation. The
// lambdas mostly translate between the pipeline's own request and result types and those of the
// command modules, so the pipeline code shown here depends on the former only. A new operation in
// Services needs a binding here as well, since production_services is also the fallback that
// services() returns when nothing is wired.
Services production_services() {
    Services s;
    s.select_engine = select_transcription_engine;
    s.transcribe_chunks = [](const providers_local::BatchAsrEngine& engine, const fs::path& dir, std::string_view manifest,
                             const std::optional<std::string>& language, const ChunkProgress& progress) {
        return providers_http::orchestrator::transcribe_chunks(engine, dir, manifest, language, progress);
    };
    s.clear_chunk_checkpoints = providers_http::orchestrator::clear_chunk_checkpoints;
    // The braces build the summary module's request by position, so the order of these values must
    // follow that type's field order. The chapters binding below works the same way.
    s.generate_summary = [](AppState& app, VaultState& vault, const SummaryRequest& r) {
        return summary::generate_summary(app, vault, {r.session_id, r.provider, r.model, r.prompt_id, r.force});
    };
    s.extract_chapters = [](AppState& app, VaultState& vault, const ChaptersRequest& r) -> std::expected<ChaptersOutcome, AppError> {
        auto done = chapters::extract_chapters(app, vault, {r.session_id, r.provider, r.model});
        if (!done) return std::unexpected(done.error());
        // Only the number of chapters crosses over, not the chapters themselves; a skipped run is
        // a success that carries its reason.
        return ChaptersOutcome{done->skipped, done->reason, done->chapters.size()};
    };
    // Copies the items into the summarizer's segment type in the same order, which polish_batch
    // relies on when it pairs replies with segments. The error is reduced to its message because
    // the caller only logs it and keeps the raw text.
    s.polish_segments = [](summarize::chat::ChatBackend& backend,
                           const std::vector<PolishItem>& items) -> std::expected<std::vector<std::string>, std::string> {
        std::vector<summarize::PolishSegment> segments;
        segments.reserve(items.size());
        for (const auto& i : items) segments.push_back({i.speaker, i.text});
        auto polished = summarize::polish::polish_segments(backend, segments);
        if (!polished) return std::unexpected(polished.error().message());
        return std::move(*polished);
    };
    s.resolve_provider = [](const AppState& app, VaultState& vault, std::optional<records::ProviderKind> kind, std::string_view label) {
        return llm::resolve_provider(app, vault, kind, label);
    };
    s.build_chat_backend = [](const llm::ResolvedProvider& resolved, const std::optional<std::string>& model) {
        return llm::build_chat_backend(resolved, model);
    };
    s.needs_diarization = [](const fs::path& profile, const std::string& id) { return voiceprints::needs_diarization(profile, id); };
    s.diarize_session = [](AppState& app, const std::string& id,
                           std::optional<std::uint32_t> expected) -> std::expected<DiarizeSummary, AppError> {
        auto done = voiceprints::diarize_for_finalize(app, id, expected);
        if (!done) return std::unexpected(done.error());
        return DiarizeSummary{done->speakers, done->segments_labeled};
    };
    s.auto_match_session = [](AppState& app, VaultState& vault, const std::string& id) {
        return voiceprints::auto_match_session(app, vault, id);
    };
    s.unlabeled_clusters = [](AppState& app, const std::string& id) { return voiceprints::unlabeled_clusters(app, id); };
    // The vault argument is part of the operation's signature, but re-rendering does not use it.
    s.rerender_transcript = [](AppState& app, VaultState&, const std::string& id) { return sessions::rerender_transcript(app, id); };
    // Turns the write error into an AppError of the io kind, so callers such as polish_transcript
    // can pass it on unchanged.
    s.write_transcript_md = [](const fs::path& dir, std::string_view markdown) -> std::expected<void, AppError> {
        if (auto w = sessions::write_transcript_md(dir, markdown); !w) return std::unexpected(AppError::io(w.error().message()));
        return {};
    };
    s.session_snapshot = [](AppState& app, const std::string& id) { return sessions::session_snapshot(app.profile_dir(), id); };
    s.unix_now = machine::unix_now;
    s.available_memory = [] { return machine::available_memory_bytes(); };
    return s;
}

// Looks in three places, and the first set found wins: the one held by this app, the one in the
// process-wide wiring, then the production set. A test or tool can therefore replace the
// operations for a single AppState without touching the others.
const Services& services(const AppState& app) {
    if (const auto& own = app.pipeline()) return *own;
    // Kept alive by the wiring for the process's life, so the reference outlives a rewiring.
    if (const auto& wired = wiring::current()->pipeline) return *wired;
    // Not wired, which current() has said.
    static const Services unwired = production_services();
    return unwired;
}

// A reference obtained earlier from services(app) may point into the set being replaced, so
// replace it only while no pipeline call is using it, or keep another owner of the old set.
void set_services(AppState& app, std::shared_ptr<const Services> services) { app.set_pipeline(std::move(services)); }

}  // namespace app_core::commands::pipeline
