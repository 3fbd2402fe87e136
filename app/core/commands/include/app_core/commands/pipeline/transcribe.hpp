#pragma once
// The full transcription pass: echo cancelling of every chunk, chunk audio restored from
// meeting.opus when it was removed, then chunk by chunk through the checkpointing orchestrator into
// transcript.json. Also the batch engine choice that the pass and the gap patch share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "providers_local/batch_engine.hpp"
#include "recording/passes/chunk_worker.hpp"
#include "records/machine_settings.hpp"
#include "records/manifest.hpp"
#include "records/tags.hpp"

namespace app_core::commands::pipeline {

struct TranscribeRequest {
    std::string session_id;
    std::optional<std::string> model;  // a Whisper model file that overrides the engine choice
};

// The number of segments of the new transcript.json. A full disk in the echo cancelling fails the
// pass with Io "echo-cancel: <error>".
std::expected<std::uint64_t, AppError> transcribe_session(const AppState& app, const TranscribeRequest& req,
                                                          const ChunkProgress& progress = {});

// The chunks of the session's transcript.json whose microphone track is not the one the pass would
// read now (see providers_http::orchestrator::chunks_off_their_mic_track); none when transcript.json
// or the manifest does not read.
std::vector<std::uint32_t> chunks_off_their_mic_track(const fs::path& session_dir);
// Transcribes those chunks again and puts them in place of their old ones, the others kept as they
// are; transcript.dedup.json goes first, so the de-duplication runs again. Answers how many chunks
// were transcribed (0: nothing was touched); the engine's and the store's errors as the pass gives
// them.
std::expected<std::uint64_t, AppError> transcribe_off_track_chunks(const AppState& app, const std::string& session_id,
                                                                   const ChunkProgress& progress = {});

std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> select_transcription_engine(
    const records::MachineSettings& settings, const fs::path& models_dir, const std::optional<std::string>& model,
    const std::vector<std::string>& vocabulary);
std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> build_whisper_engine(
    const std::optional<std::string>& path, const std::vector<std::string>& vocabulary);

// The vocabulary terms of the given tags in tag-id order, each once (compared lower-cased).
std::vector<std::string> collect_tag_vocabulary(const std::vector<records::Tag>& tags, const std::vector<std::string>& tag_ids);
// The text, then the first list, then the second: trimmed, empties dropped, first of each lower-cased form kept.
std::vector<std::string> collect_vocabulary(const std::optional<std::string>& text, const std::vector<std::string>& first,
                                            const std::vector<std::string>& second);
// Attendee names then the session's tag terms.
std::vector<std::string> session_vocabulary(const fs::path& profile, const records::SessionManifest& manifest);

// The transcription of each closed chunk while the meeting is recorded, for a recording whose
// finalize will run the full pass (no live transcript to promote): with the engine choice of that
// pass (the services' `select_engine`), the machine settings as they are now and the session's
// vocabulary at each pass, so that its answers are the pass's own while nothing has changed by
// then. The engine is built on the worker's thread (its threads keep the worker's low priority)
// and kept while the vocabulary stays the same. Holds nothing of `app`.
::recording::recorder::TranscribeAhead transcribe_ahead(const AppState& app);

// 16-bit mono at 16 kHz; Io "write wav: <wav error>" on failure.
std::expected<void, AppError> write_wav_16k(const fs::path& path, const std::vector<std::int16_t>& samples);

// Restores chunks/0001/mic.wav and system.wav and a one-chunk manifest from meeting.opus when no
// chunk audio is left. Failures are logged and leave the session as it was.
void rehydrate_from_opus(const fs::path& session_dir, const std::string& session_id);

}  // namespace app_core::commands::pipeline
