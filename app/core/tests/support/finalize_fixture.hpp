/*
 * Builds on disk what a stopped recording leaves, and supplies service callbacks that let the
 * finalize cascade run over it with canned answers. The manifest ties the parts together: it fixes
 * the chunk numbers and WAV paths, the session writer puts sound at those paths, and the
 * transcription fake parses the manifest it is handed and answers for the same chunks. The fakes
 * share one call record through a shared_ptr, which a test reads afterwards. The held summary and
 * the failing transcription each replace a single step, so they go on top of a set that is already
 * filled.
 */
#pragma once
// A profile with one stopped session (two chunks of real 16 kHz WAVs) and a Services set of fakes
// that records what the cascade called.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/state.hpp"
#include "records/manifest_store.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace app_core_test {

namespace fs = std::filesystem;
namespace pl = app_core::commands::pipeline;

// A tone burst in the first half of each second, so both tracks have speech-like energy.
inline std::vector<std::int16_t> tone(std::uint32_t seconds, double hz, std::int16_t amp) {
    // 16000 samples make one second, so this must agree with the rate make_session passes to the
    // WAV writer. The elements start at zero, which is the silence between bursts.
    std::vector<std::int16_t> out(std::size_t{seconds} * 16000);
    // Integer division numbers the half seconds: sample 7999 gives 0 and sounds, 8000 gives 1 and
    // stays zero, 16000 gives 2 and sounds again.
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((i / 8000) % 2 == 0) out[i] = static_cast<std::int16_t>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
    return out;
}

inline records::SessionManifest session_manifest(const std::string& id, std::uint32_t chunks, std::uint32_t seconds) {
    records::SessionManifest m;
    m.session_id = id;
    m.created_at_unix_seconds = 1700000000;
    m.mic_source_description = "Test Mic";
    // Chunk numbers start at 1 and also name the folders, so chunk 2 has its microphone track at
    // chunks/0002/mic.wav.
    for (std::uint32_t i = 1; i <= chunks; ++i) {
        records::ChunkManifest c;
        c.index = i;
        // Chunks follow each other without a gap: with 4-second chunks the second starts at
        // 1700000004 and ends at 1700000008.
        c.started_at_unix_seconds = m.created_at_unix_seconds + (i - 1) * seconds;
        c.ended_at_unix_seconds = c.started_at_unix_seconds + seconds;
        c.duration_seconds = seconds;
        c.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", i);
        c.system_wav_relative = fmt::format("chunks/{:04}/system.wav", i);
        m.chunks.push_back(c);
    }
    return m;
}

// Writes the manifest and the chunk WAVs of a session under <profile>/sessions/<id>.
inline fs::path make_session(const fs::path& profile, const std::string& id, std::uint32_t chunks = 2, std::uint32_t seconds = 4) {
    const fs::path dir = profile / "sessions" / id;
    fs::create_directories(dir);
    const auto m = session_manifest(id, chunks, seconds);
    for (const auto& c : m.chunks) {
        // The folder is formatted like the manifest's relative paths; if one pattern changes, the
        // other must too, or the WAVs have no folder to go into. The two tracks differ in pitch
        // and level, so neither is a copy of the other.
        fs::create_directories(dir / fmt::format("chunks/{:04}", c.index));
        (void)wav::write_wav_i16(dir / std::string(c.mic_wav_relative), tone(seconds, 220, 6000), 16000);
        (void)wav::write_wav_i16(dir / std::string(c.system_wav_relative), tone(seconds, 330, 8000), 16000);
    }
    (void)records::save_manifest(dir, m);
    return dir;
}

// One segment per track per manifest chunk, with the given text.
inline records::SessionTranscript fake_transcript(const records::SessionManifest& m, const std::string& text) {
    records::SessionTranscript t;
    t.session_id = m.session_id;
    t.provider = "stub";
    t.model = "stub";
    for (const auto& c : m.chunks) {
        records::ChunkTranscript ct;
        ct.chunk_index = c.index;
        // The microphone segment spans 0 to 400 and the system one 1000 to 1400, so they do not
        // overlap, and the different endings keep their texts apart.
        ct.tracks.push_back({records::TrackKind::mic, c.mic_wav_relative, {{0, 400, text + " from the room", std::nullopt, std::nullopt}}});
        ct.tracks.push_back({records::TrackKind::system, c.system_wav_relative, {{1000, 1400, text + " far away", std::nullopt, std::nullopt}}});
        t.chunks.push_back(std::move(ct));
    }
    return t;
}

// Names of the service steps called, in order of arrival. The lock lets a cascade on a background
// thread add to the list while the test asks about it; code that reads the vector directly should
// do so once the runs have ended.
struct FakeCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string c) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(c));
    }
    bool has(const std::string& c) {
        std::lock_guard lock(mutex);
        // Matches the whole name and ignores order and repeats; a test that cares about those has
        // to look at the list itself.
        return std::ranges::find(calls, c) != calls.end();
    }
};

// A summary step that holds the cascade until released, so a test can act while a run is in flight.
// It fails once released (the tail goes on without a summary).
struct HeldSummary {
    // Each promise can be fulfilled once, so one object serves a single summary call: a second
    // would throw at entered.set_value().
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from the promise above, so it has to stay declared after it.
    std::shared_future<void> released = release.get_future().share();

    void install(pl::Services& s) {
        // The callback captures this object's address, so the object must outlive every run that
        // may reach the step. It also displaces the recording fake, so generate_summary no longer
        // appears in the call record.
        s.generate_summary = [this](app_core::state::AppState&, app_core::state::VaultState&, const pl::SummaryRequest&)
            -> std::expected<records::SessionSummary, app_core::error::AppError> {
            entered.set_value();
            released.wait();
            return std::unexpected(app_core::error::AppError::provider("no summary"));
        };
    }
    // Call this once at most, since a promise gives out its future a single time. It returns when
    // the cascade has reached the summary step.
    void wait_entered() { entered.get_future().wait(); }
    // Must come before any wait for the run to end, because the cascade stays blocked in the
    // summary until then.
    void let_go() { release.set_value(); }
};

// Production-like fakes: transcription by `fake_transcript`, no diarization needed, no clusters,
// the summary and chapters "made".
inline pl::Services fake_services(std::shared_ptr<FakeCalls> calls) {
    // Steps not replaced below keep their production implementation. Each lambda holds its own
    // shared_ptr, so the record lives as long as the services do.
    pl::Services s = pl::production_services();
    s.select_engine = [calls](const records::MachineSettings&, const fs::path&, const std::optional<std::string>&,
                              const std::vector<std::string>&)
        -> std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, app_core::error::AppError> {
        calls->add("select_engine");
        // An engine object has to be returned for the cascade to pass on, but the transcription
        // fake ignores it.
        return std::unique_ptr<providers_local::BatchAsrEngine>(std::make_unique<providers_local::SpeechAnalyzerLocal>());
    };
    s.transcribe_chunks = [calls](const providers_local::BatchAsrEngine&, const fs::path&, std::string_view manifest,
                                  const std::optional<std::string>&, const pl::ChunkProgress& progress)
        -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        // Noted before the manifest is parsed, so the call shows up even when the parse fails and
        // the step returns an error.
        calls->add("transcribe_chunks");
        auto m = records::SessionManifest::from_json(manifest);
        if (!m) return std::unexpected(providers_http::ProviderHttpError::message(m.error()));
        // Reports progress as a count from 1 to the total: two chunks give (1, 2) and then (2, 2).
        for (std::size_t i = 1; i <= m->chunks.size(); ++i) progress(i, m->chunks.size());
        return fake_transcript(*m, "hello there general");
    };
    s.clear_chunk_checkpoints = [calls](const fs::path&) { calls->add("clear_chunk_checkpoints"); };
    s.generate_summary = [calls](app_core::state::AppState&, app_core::state::VaultState&, const pl::SummaryRequest& r)
        -> std::expected<records::SessionSummary, app_core::error::AppError> {
        calls->add("generate_summary");
        records::SessionSummary out;
        out.session_id = r.session_id;
        return out;
    };
    s.extract_chapters = [calls](app_core::state::AppState&, app_core::state::VaultState&, const pl::ChaptersRequest&)
        -> std::expected<pl::ChaptersOutcome, app_core::error::AppError> {
        calls->add("extract_chapters");
        return pl::ChaptersOutcome{false, std::nullopt, 2};
    };
    s.needs_diarization = [calls](const fs::path&, const std::string&) {
        calls->add("needs_diarization");
        return false;
    };
    s.auto_match_session = [calls](app_core::state::AppState&, app_core::state::VaultState&,
                                   const std::string&) -> std::expected<std::uint32_t, app_core::error::AppError> {
        calls->add("auto_match_session");
        return 0u;
    };
    s.unlabeled_clusters = [calls](app_core::state::AppState&,
                                   const std::string&) -> std::expected<std::vector<std::uint32_t>, app_core::error::AppError> {
        calls->add("unlabeled_clusters");
        return std::vector<std::uint32_t>{};
    };
    return s;
}

// The same fakes with a transcription that fails with TEXT, so the finalize cascade fails.
inline pl::Services failing_transcription_services(std::shared_ptr<FakeCalls> calls, std::string text) {
    pl::Services s = fake_services(std::move(calls));
    // This version records nothing and reports no progress, so has("transcribe_chunks") stays
    // false although the step ran. The text is kept in the lambda, so repeated attempts fail with
    // the same message.
    s.transcribe_chunks = [text = std::move(text)](const providers_local::BatchAsrEngine&, const fs::path&, std::string_view,
                                                   const std::optional<std::string>&, const pl::ChunkProgress&)
        -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        return std::unexpected(providers_http::ProviderHttpError::message(text));
    };
    return s;
}

}  // namespace app_core_test
