#pragma once
// The full transcription pass of a stopped recording: every manifest chunk's microphone-side and
// system file goes through a batch engine, and each finished chunk leaves a checkpoint
// (chunks/NNNN/transcript.json) so that a later pass resumes where an interrupted one stopped.
// The pass runs on the caller's thread and takes no lock; the engine is only borrowed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers_http/batch_engine.hpp"
#include "providers_http/error.hpp"
#include "records/manifest_ref.hpp"
#include "records/transcript.hpp"

namespace providers_http::orchestrator {

using records::ChunkRef;
using records::ManifestRef;

// Called once per chunk, after it is complete: (chunks done, chunks in the manifest).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct TrackContext {
    std::uint32_t index = 0;  // the manifest's chunk number, for the log lines
    const BatchAsrEngine& engine;
    const std::optional<std::string>& language;
    const std::atomic<bool>* stop = nullptr;  // raised: the engine gives up between two of its steps
};

// The session's transcript, chunk by chunk in manifest order. A manifest that does not read fails
// with the decode error before any file is touched; an engine error ends the pass unchanged, and the
// chunks finished before it keep their checkpoints. Paths from the manifest are confined to
// `session_dir`: one that leads outside counts as a missing file, and a chunk folder outside gets
// no checkpoint.
std::expected<records::SessionTranscript, ProviderHttpError> transcribe_chunks(
    const BatchAsrEngine& engine, const std::filesystem::path& session_dir, std::string_view manifest_json,
    const std::optional<std::string>& language, const Progress& progress = {});

// The chunks transcribed ahead of the pass, while the meeting is still recorded (on the caller's
// thread, at whatever priority it runs). Each chunk's answer is kept beside its checkpoint, in
// chunks/NNNN/transcript.ahead.json, with what it was made from: the engine (id, model and
// configuration), the language, and the track files the pass would read, as they stood. The pass
// takes a kept answer only while all of that still holds, so it gives what a pass without it would.
// A chunk whose kept answer holds is skipped; once `stop` is raised the chunk under way is given up
// and nothing of it kept. Answers how many chunks were transcribed.
std::uint64_t transcribe_ahead(const BatchAsrEngine& engine, const std::filesystem::path& session_dir,
                               const std::vector<ChunkRef>& chunks, const std::optional<std::string>& language,
                               const std::atomic<bool>& stop);

// The chunks of TRANSCRIPT whose microphone track names another file than the pass would read for
// them now: the echo-cancelled file the manifest lists when it is there, else the raw one (an
// echo-cancelled file written after the transcript was made, say). Their indices, in the
// transcript's order; a chunk the manifest does not list, or without a microphone track, is left out.
std::vector<std::uint32_t> chunks_off_their_mic_track(const std::filesystem::path& session_dir, const ManifestRef& manifest,
                                                      const records::SessionTranscript& transcript);

// One track file's segments: empty (with a log line) when the file is missing, not a regular
// file, has an unreadable header or is silent; otherwise the engine's answer unchanged.
// `label` ("mic" or "system") serves the log lines only.
std::expected<std::vector<records::Segment>, ProviderHttpError> transcribe_track(const TrackContext& context,
                                                                                 std::string_view label,
                                                                                 const std::filesystem::path& wav);

// Removes every chunks/*/transcript.json and transcript.ahead.json that is a regular file, following no link; never fails
// and leaves everything else in place. Run it only after transcript.json is stored.
void clear_chunk_checkpoints(const std::filesystem::path& session_dir);

// The chunk's checkpoint when it can be read and parsed; none otherwise (silently).
std::optional<records::ChunkTranscript> read_checkpoint(const std::filesystem::path& path);
// Stores the checkpoint compactly and atomically, creating its folder; the error's text on failure.
std::expected<void, std::string> write_checkpoint(const std::filesystem::path& path,
                                                  const records::ChunkTranscript& chunk);

}  // namespace providers_http::orchestrator
