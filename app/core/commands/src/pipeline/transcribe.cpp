/*
 * Turns a recorded session's chunks into transcript.json and chooses the speech engine that does
 * it. transcribe_session finishes echo cancelling, restores chunk audio from the archive if it is
 * gone, then runs pass_over on the full manifest and stores the result.
 * transcribe_off_track_chunks runs the same pass on a reduced manifest and splices the new chunks
 * into the stored transcript. In both, chunk checkpoints are cleared only after the new transcript
 * is on disk, so a failed store does not also discard them.
 */
#include "app_core/commands/pipeline/transcribe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "app_core/file_cache.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "jsonrec/jsonrec.hpp"
#include "providers_http/error.hpp"
#include "providers_http/orchestrator.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/whisper_engine.hpp"
#include "recording/archive/compress.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "records/manifest_ref.hpp"
#include "records/manifest_store.hpp"
#include "records/term_list.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::pipeline {
namespace {

constexpr std::string_view kTarget = "app_core::commands::pipeline";
constexpr std::string_view kNoModel = "No transcription model is installed — install one in Settings → Providers.";
constexpr std::uint32_t kRate = 16000;

// An empty path, one that confined_chunk_path rejects and a failed file lookup all count as no
// file.
bool has_chunk_file(const fs::path& dir, const std::string& relative) {
    if (relative.empty()) return false;
    auto path = recording::confined_chunk_path(dir, relative);
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

// Cuts the size out of a model's file name for the missing-model error. "ggml-small.bin" has 14
// characters, so substr(5, 5) gives "small"; the prefix and suffix take 9, and the length test
// ensures that something is left between them. Any other name, including an empty one, gives
// "base.en".
std::string model_size_of(const fs::path& path) {
    const std::string name = path.filename().string();
    if (text::valid_utf8(name) && name.size() > 9 && name.starts_with("ggml-") && name.ends_with(".bin"))
        return name.substr(5, name.size() - 9);
    return "base.en";
}

// Rebuilds chunk audio from meeting.opus when none of the manifest's chunks has a file left. No
// manifest, a single surviving track or no archive all mean there is nothing to do and return
// success. The archive holds one continuous recording, so it comes back as one chunk whatever the
// number before.
std::expected<void, std::string> rehydrate(const fs::path& dir) {
    auto manifest = records::load_manifest(dir);
    if (!manifest) return {};
    for (const auto& c : manifest->chunks)
        if (has_chunk_file(dir, c.system_wav_relative) || has_chunk_file(dir, c.mic_wav_relative)) return {};
    std::error_code ec;
    if (!fs::is_regular_file(dir / "meeting.opus", ec)) return {};
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    if (!decoded) return std::unexpected(AppError::config("decode archive: " + decoded.error().message()).message());
    recording::compress::SplitTracks tracks;
    if (decoded->channels >= 2) {
        tracks = recording::compress::split_channels(decoded->channels, decoded->samples);
    } else {
        // A single channel cannot be split into speakers, so all of it becomes the system track.
        // The microphone gets 1600 zero samples, 0.1 s at 16 kHz, so that both files named in the
        // manifest exist.
        tracks.system = std::move(decoded->samples);
        tracks.mic.assign(1600, 0);
    }
    if (auto r = syncsafe::create_dir_all(dir / "chunks" / "0001"); !r) return std::unexpected(r.error().message());
    if (auto w = write_wav_16k(dir / "chunks" / "0001" / "mic.wav", tracks.mic); !w) return std::unexpected(w.error().message());
    if (auto w = write_wav_16k(dir / "chunks" / "0001" / "system.wav", tracks.system); !w)
        return std::unexpected(w.error().message());
    // Integer division drops the unfinished second: 40,000 samples are 2.5 s and are stored as 2.
    // The longer track decides.
    const std::uint64_t duration = std::max(tracks.mic.size(), tracks.system.size()) / kRate;
    // The manifest is changed only after both WAV files are written, so a failed write leaves it
    // as it was and never naming files that were not produced.
    auto updated = records::update_manifest(dir, [&](records::SessionManifest& m) {
        records::ChunkManifest chunk;
        chunk.index = 1;
        chunk.started_at_unix_seconds = m.created_at_unix_seconds;
        chunk.duration_seconds = duration;
        chunk.ended_at_unix_seconds = m.created_at_unix_seconds + static_cast<std::int64_t>(duration);
        chunk.mic_wav_relative = "chunks/0001/mic.wav";
        chunk.system_wav_relative = "chunks/0001/system.wav";
        // Replaces the whole list. The old entries point to audio that no longer exists, and
        // keeping them would list the same stretch of the meeting twice.
        m.chunks = {std::move(chunk)};
    });
    if (!updated) return std::unexpected(updated.error().message);
    logging::info(kTarget, "rehydrated {} from meeting.opus archive", dir.string());
    return {};
}

// The pass over the chunks MANIFEST names, with the engine and vocabulary of the session's whole
// manifest (SESSION_MANIFEST).
std::expected<records::SessionTranscript, AppError> pass_over(const AppState& app, const fs::path& dir, std::string_view session_manifest,
                                                              std::string_view manifest, const std::optional<std::string>& model,
                                                              const ChunkProgress& progress) {
    const auto settings = app.load_machine_settings();
    std::vector<std::string> vocabulary;
    // The vocabulary is read from the session's whole manifest because the reduced one is written
    // from ManifestRef, while attendees and tags are taken from SessionManifest. If it does not
    // parse, the pass goes on without vocabulary.
    if (auto m = records::SessionManifest::from_json(session_manifest)) vocabulary = session_vocabulary(app.profile_dir(), *m);
    const auto& services = pipeline::services(app);
    auto engine = services.select_engine(settings, paths::models_dir(app.profile_dir()), model, vocabulary);
    if (!engine) return std::unexpected(engine.error());
    const ChunkProgress noop = [](std::uint64_t, std::uint64_t) {};
    // An empty progress callback is swapped for one that does nothing, so the transcriber can call
    // it without testing it.
    auto transcript = services.transcribe_chunks(**engine, dir, manifest, settings.asr.whisper.language, progress ? progress : noop);
    if (!transcript) return std::unexpected(AppError::provider(providers_http::fmt_provider_error(transcript.error())));
    return std::move(*transcript);
}

// Whole or not at all: a crash mid-write must not leave a torn transcript the next run trusts.
std::expected<void, AppError> store_transcript(const fs::path& dir, const records::SessionTranscript& transcript) {
    auto text = transcript.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    if (auto w = syncsafe::write_atomic(dir / "transcript.json", *text); !w) return std::unexpected(AppError::io(w.error().message()));
    return {};
}

// A file that is absent, unreadable or undecodable gives nullopt alike; callers then treat the
// session as having no transcript to correct.
std::optional<records::SessionTranscript> stored_transcript(const fs::path& dir) {
    auto bytes = syncsafe::read_own_file(dir / "transcript.json");
    if (!bytes) return std::nullopt;
    auto decoded = records::SessionTranscript::deserialize(*bytes);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

// Labels the samples as 16 kHz without resampling, so the caller must supply them at that rate.
std::expected<void, AppError> write_wav_16k(const fs::path& path, const std::vector<std::int16_t>& samples) {
    auto w = wav::write_wav_i16(path, samples, kRate);
    if (!w) return std::unexpected(AppError::io("write wav: " + w.error().message()));
    return {};
}

// A failure is only logged. Transcription carries on and reports its own error if the audio it
// needs is really absent.
void rehydrate_from_opus(const fs::path& session_dir, const std::string& session_id) {
    if (auto r = rehydrate(session_dir); !r) logging::warn(kTarget, "rehydrate from opus for {}: {}", session_id, r.error());
}

// Gathers the terms of the given tags in the order of tag_ids, skipping unknown ids and tags
// without a vocabulary. Duplicates are found by lower-cased text and the first spelling stays:
// "Kubernetes" followed by "kubernetes" yields only "Kubernetes".
std::vector<std::string> collect_tag_vocabulary(const std::vector<records::Tag>& tags, const std::vector<std::string>& tag_ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& id : tag_ids) {
        auto tag = std::ranges::find(tags, id, &records::Tag::id);
        if (tag == tags.end() || !tag->vocab_md) continue;
        for (auto& term : records::parse_term_list(*tag->vocab_md))
            if (seen.insert(text::to_lower(term)).second) out.push_back(std::move(term));
    }
    return out;
}

// Merges the sources in argument order, trimming each term and dropping empty ones. The optional
// text is taken as one term and is not split. As the first spelling wins, earlier arguments have
// priority.
std::vector<std::string> collect_vocabulary(const std::optional<std::string>& text, const std::vector<std::string>& first,
                                            const std::vector<std::string>& second) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto take = [&](std::string_view raw) {
        const std::string_view term = text::trim_white_space(raw);
        if (term.empty()) return;
        if (seen.insert(text::to_lower(term)).second) out.emplace_back(term);
    };
    if (text) take(*text);
    for (const auto& t : first) take(t);
    for (const auto& t : second) take(t);
    return out;
}

// Attendee names come before tag terms, so a name's spelling is kept when a tag lists the same
// word. If the tags cannot be loaded, the names alone are returned.
std::vector<std::string> session_vocabulary(const fs::path& profile, const records::SessionManifest& manifest) {
    std::vector<std::string> names;
    for (const auto& a : manifest.attendees) names.push_back(a.display_name);
    std::vector<std::string> tag_terms;
    if (auto tags = file_cache::load_tags(profile)) tag_terms = collect_tag_vocabulary(tags->tags, manifest.tag_ids);
    return collect_vocabulary(std::nullopt, names, tag_terms);
}

std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> build_whisper_engine(
    const std::optional<std::string>& path, const std::vector<std::string>& vocabulary) {
    const fs::path model = path.value_or("");
    std::error_code ec;
    // An absent, empty or stale path is reported as a missing model with its size, which callers
    // can tell apart from a model file that exists but fails to load.
    if (model.empty() || !fs::is_regular_file(model, ec)) return std::unexpected(AppError::model_missing(model_size_of(model)));
    auto engine = providers_local::build_batch_whisper(model, vocabulary);
    if (!engine) return std::unexpected(AppError::config("load whisper model: " + engine.error()));
    return std::make_unique<providers_local::WhisperLocal>(std::move(*engine));
}

// An explicit model path always means Whisper and skips the installed list; otherwise the first
// installed model decides. Only Whisper receives the vocabulary, so the other engines transcribe
// without it.
std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> select_transcription_engine(
    const records::MachineSettings& settings, const fs::path& models_dir, const std::optional<std::string>& model,
    const std::vector<std::string>& vocabulary) {
    if (model) return build_whisper_engine(model, vocabulary);
    const auto installed = models::installed_asr_models(settings, models_dir);
    if (installed.empty()) return std::unexpected(AppError::config(std::string(kNoModel)));
    const auto& first = installed.front();
    switch (first.entry->engine) {
        case providers_local::AsrEngineKind::Whisper:
            return build_whisper_engine(first.path.string(), vocabulary);
        case providers_local::AsrEngineKind::Parakeet: {
            const auto& tune = settings.asr.parakeet;
            providers_local::parakeet::model::ParakeetTune t;
            // Clamps before narrowing to 32 bits. A plain cast would wrap, turning 4294967297 into
            // 1 thread, whereas the clamp gives 4294967295.
            t.encoder_threads = static_cast<std::uint32_t>(std::min<std::uint64_t>(tune.encoder_threads, UINT32_MAX));
            t.window_s = tune.window_s;
            t.hop_s = tune.hop_s;
            t.margin_s = tune.margin_s;
            t.spin = tune.spin;
            return std::make_unique<providers_local::parakeet::batch::ParakeetLocal>(
                first.path, std::string(first.entry->display_name), t);
        }
        // Leaves the switch for the return below, which builds the engine from no model path.
        case providers_local::AsrEngineKind::SpeechAnalyzer:
            break;
    }
    return std::make_unique<providers_local::SpeechAnalyzerLocal>();
}

// Transcribes the whole session, replaces transcript.json and returns the number of segments over
// all chunks and tracks. Zero is therefore a valid result, for instance for a silent meeting, and
// not an error.
std::expected<std::uint64_t, AppError> transcribe_session(const AppState& app, const TranscribeRequest& req,
                                                          const ChunkProgress& progress) {
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(AppError::session_not_found(req.session_id));
    if (auto aec = recording::recorder::finalize_aec(dir); !aec) {
        // Transcribing the raw microphone instead would keep the far side's echo for good.
        if (aec.error().disk_full()) return std::unexpected(AppError::io("echo-cancel: " + aec.error().message()));
        logging::warn(kTarget, "AEC (pre-transcribe) for {}: {}", req.session_id, aec.error().message());
    }
    rehydrate_from_opus(dir, req.session_id);

    // Must follow the rehydration above, which may have replaced the manifest's chunk list; text
    // read earlier could name files that are gone.
    auto bytes = records::load_manifest_text(dir);
    if (!bytes) return std::unexpected(AppError::io(bytes.error().cause));
    auto transcript = pass_over(app, dir, *bytes, *bytes, req.model, progress);
    if (!transcript) return std::unexpected(transcript.error());

    std::uint64_t count = 0;
    for (const auto& c : transcript->chunks)
        for (const auto& t : c.tracks) count += t.segments.size();
    if (auto stored = store_transcript(dir, *transcript); !stored) return std::unexpected(stored.error());
    pipeline::services(app).clear_chunk_checkpoints(dir);
    return count;
}

// Reports which chunks transcribe_off_track_chunks would redo, without changing anything. A
// missing or unreadable transcript or manifest gives an empty list, the same answer as when every
// chunk matches.
std::vector<std::uint32_t> chunks_off_their_mic_track(const fs::path& session_dir) {
    auto transcript = stored_transcript(session_dir);
    auto bytes = records::load_manifest_text(session_dir);
    if (!transcript || !bytes) return {};
    auto manifest = records::ManifestRef::from_json(*bytes);
    if (!manifest) return {};
    return providers_http::orchestrator::chunks_off_their_mic_track(session_dir, *manifest, *transcript);
}

// Redoes only the chunks whose transcript came from another microphone track than the manifest
// names, and returns how many there were. If chunks 2 and 4 of 5 are off, the pass sees those two,
// and 1, 3 and 5 keep their stored text. Zero means that nothing needed doing or that there was no
// readable transcript or manifest to compare.
std::expected<std::uint64_t, AppError> transcribe_off_track_chunks(const AppState& app, const std::string& session_id,
                                                                   const ChunkProgress& progress) {
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    auto transcript = stored_transcript(dir);
    auto bytes = records::load_manifest_text(dir);
    if (!transcript || !bytes) return 0;
    auto manifest = records::ManifestRef::from_json(*bytes);
    if (!manifest) return 0;
    const auto off = providers_http::orchestrator::chunks_off_their_mic_track(dir, *manifest, *transcript);
    if (off.empty()) return 0;
    // Keeps just the off-track chunks in this in-memory copy; the manifest on disk is not changed.
    std::erase_if(manifest->chunks, [&](const records::ChunkRef& c) { return std::ranges::find(off, c.index) == off.end(); });
    auto only = jsonrec::write_compact(*manifest);
    if (!only) return std::unexpected(AppError::config(only.error()));
    const auto& services = pipeline::services(app);
    // A checkpoint left beside a chunk is the old transcript's, not one of these.
    services.clear_chunk_checkpoints(dir);
    // No model is passed, so the engine is the first installed one, which may differ from the one
    // that made the rest of the transcript.
    auto fresh = pass_over(app, dir, *bytes, *only, std::nullopt, progress);
    if (!fresh) return std::unexpected(fresh.error());
    for (auto& chunk : fresh->chunks) {
        // Matched by chunk index and not by position, because the new transcript holds only a
        // subset. A new chunk with no counterpart in the old transcript is dropped.
        auto old = std::ranges::find(transcript->chunks, chunk.chunk_index, &records::ChunkTranscript::chunk_index);
        if (old != transcript->chunks.end()) *old = std::move(chunk);
    }
    // These fields describe the whole transcript, so after a partial redo they name the latest
    // pass even though other chunks may come from an earlier one.
    transcript->provider = std::move(fresh->provider);
    transcript->model = std::move(fresh->model);
    transcript->transcribed_at_unix_seconds = fresh->transcribed_at_unix_seconds;
    // The de-duplicated transcript goes first: stopped between the two, the next run finds the old
    // transcript.json off its track again and no de-duplicated one to trust.
    if (auto gone = syncsafe::remove_file(dir / "transcript.dedup.json"); !gone && !gone.error().is(std::errc::no_such_file_or_directory))
        return std::unexpected(AppError::io(gone.error().message()));
    if (auto stored = store_transcript(dir, *transcript); !stored) return std::unexpected(stored.error());
    services.clear_chunk_checkpoints(dir);
    logging::info(kTarget, "transcribed {} chunk(s) of {} again: their transcript named another microphone track than the manifest lists",
                  off.size(), session_id);
    return off.size();
}

}  // namespace app_core::commands::pipeline
