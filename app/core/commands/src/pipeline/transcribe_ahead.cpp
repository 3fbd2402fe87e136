// The chunks' transcription while the meeting is recorded.
#include <memory>

#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "providers_http/orchestrator.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::pipeline {
namespace {

constexpr std::string_view kTarget = "app_core::commands::pipeline";

// One recording's engine, built on the worker's thread and kept between its passes.
struct AheadEngine {
    std::unique_ptr<providers_local::BatchAsrEngine> engine;
    std::vector<std::string> vocabulary;
    bool failed = false;  // the choice failed for this vocabulary: not tried again until it changes
};

}  // namespace

::recording::recorder::TranscribeAhead transcribe_ahead(const AppState& app) {
    // Shared ownership lets the returned callback be copied although the engine is held by a
    // unique_ptr; all copies then use one engine. Nothing locks this state, so calls must not
    // overlap.
    auto held = std::make_shared<AheadEngine>();
    // Settings, profile and engine choice are captured by value, so the callback does not refer to
    // app later, and settings changed during the recording do not affect it.
    return [held, select = services(app).select_engine, settings = app.load_machine_settings(), profile = app.profile_dir()](
               const fs::path& session_dir, const std::vector<records::ChunkManifest>& closed, const std::atomic<bool>& stop) {
        // Read again on each pass because attendees and tags may change during the meeting, and
        // with them the vocabulary.
        auto manifest = records::load_manifest(session_dir);
        if (!manifest) return;
        auto vocabulary = session_vocabulary(profile, *manifest);
        if (!held->engine || held->vocabulary != vocabulary) {
            if (held->failed && held->vocabulary == vocabulary) return;
            // Releases the old engine before the new one is loaded, so two models are not held in
            // memory together.
            held->engine.reset();
            // Stored before the choice is made, so that a failure is remembered for exactly this
            // vocabulary.
            held->vocabulary = std::move(vocabulary);
            auto engine = select(settings, paths::models_dir(profile), std::nullopt, held->vocabulary);
            held->failed = !engine;
            if (!engine) {
                logging::debug(kTarget, "{}: no transcription ahead: {}", session_dir.string(), engine.error().message());
                return;
            }
            held->engine = std::move(*engine);
        }
        std::vector<records::ChunkRef> chunks;
        chunks.reserve(closed.size());
        for (const auto& c : closed) chunks.push_back({c.index, c.mic_wav_relative, c.system_wav_relative, c.mic_aec_wav_relative});
        const auto done = providers_http::orchestrator::transcribe_ahead(*held->engine, session_dir, chunks, settings.asr.whisper.language, stop);
        if (done > 0) logging::debug(kTarget, "{}: {} chunk(s) transcribed ahead", session_dir.string(), done);
    };
}

}  // namespace app_core::commands::pipeline
