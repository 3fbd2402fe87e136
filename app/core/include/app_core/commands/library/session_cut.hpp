#pragma once
// Cutting a recorded session at a point of its timeline (milliseconds since its creation): which
// chunks stay and which lie after the point, the WAV files of the chunk that holds it, that chunk's
// manifest entry, and the rewrite of the kept side. The split and the truncation are built on it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "records/manifest.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::session {

template <class T = void>
using CutResult = std::expected<T, error::AppError>;

struct CutPlan {
    std::vector<records::ChunkManifest> keep;  // starting at or before the cut, in manifest order; never empty
    std::vector<records::ChunkManifest> far;   // starting after the cut, in manifest order
    std::uint64_t offset_ms = 0;               // how far into the last kept chunk (the cut chunk) the cut falls
};

// Relative paths compared component by component.
struct ComponentOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};
// The tracks that had audio past the cut: relative path as the manifest spells it -> samples past the cut.
using CutTails = std::map<std::string, std::uint64_t, ComponentOrder>;

// Takes the tails of a cut before any head is replaced. `tail` hears each track with audio past the
// cut, `ready` then hears all of them once; an error from either ends the cut with every track file
// as it was.
struct TailSink {
    std::function<CutResult<>(const std::string& relative, std::span<const std::int16_t> samples)> tail;
    std::function<CutResult<>(const CutTails& tails)> ready;
};

// A manifest or transcript written indented and atomically: Config with the serialiser's message, Io
// with the writer's.
template <class Record>
CutResult<> write_session_record(const std::filesystem::path& path, const Record& record) {
    auto text = record.to_json_pretty();
    if (!text) return std::unexpected(error::AppError::config(text.error()));
    if (auto w = syncsafe::write_atomic(path, *text); !w) return std::unexpected(error::AppError::io(w.error().message()));
    return {};
}

// The manifest's sample rate, 8000 when it is below 8000.
std::uint32_t working_rate(const records::SessionManifest& manifest);
// ⌊offset_ms × rate / 1000⌋ (saturating).
std::uint64_t cut_sample(std::uint64_t offset_ms, std::uint32_t rate);
// max(started − created, 0) × 1000 (saturating).
std::uint64_t chunk_start_ms(const records::SessionManifest& manifest, const records::ChunkManifest& chunk);

// SessionNotFound (SESSION_ID as given) when the folder is missing, not a folder or a link; Io with the
// reader's text; Config "read manifest: <parser message>".
CutResult<records::SessionManifest> load_manifest_for_cut(const std::filesystem::path& session_dir, std::string_view session_id);

// Config "cut point is before the first chunk — nothing would be left" when no chunk starts at or
// before the cut; Config "nothing recorded after that point" when no chunk starts after it and it does
// not lie inside the cut chunk's recorded duration.
CutResult<CutPlan> find_cut_chunk(const records::SessionManifest& manifest, std::uint64_t cut_ms);

// Cuts each track of CHUNK (mic, system, then the echo-cancelled and denoised ones when listed) at the
// cut sample and rewrites its head in place at RATE. Skipped without error: an absolute or ".." path, a
// missing file, a folder, a link, a file reached through a link leading out of the session, and a
// track no longer than the cut sample. With a sink every track is read and its tail handed over
// before any head is replaced. Io "read <path>: <error>" / "write <path>: <error>", or the sink's error.
CutResult<CutTails> cut_wav(const std::filesystem::path& session_dir, const records::ChunkManifest& chunk, std::uint64_t offset_ms,
                            std::uint32_t rate, const TailSink* sink = nullptr);

// The cut chunk's entry ends at the cut: duration ⌈offset_ms / 1000⌉ s, end = start + duration, and
// the sample counts it has no more than the cut sample.
void trim_cut_chunk(records::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate);

// The folder holding RELATIVE inside SESSION_DIR, or none: a rooted or ".." path, a file directly in
// the session folder, and a folder whose resolved path leaves the resolved session folder (a linked
// chunks/ or chunk folder) have none.
std::optional<std::filesystem::path> chunk_dir_for(const std::filesystem::path& session_dir, std::string_view relative);

// Whether FOLDER (a far chunk's folder) also holds a track of a kept chunk, as in a manifest that names
// one folder for two chunks: such a folder is neither moved nor deleted.
bool holds_kept_track(const std::filesystem::path& session_dir, const std::filesystem::path& folder,
                      const std::vector<records::ChunkManifest>& keep);

// The kept side written: manifest.json with the kept chunks and recording segments clipped to them,
// both transcripts without the chunks after the cut chunk, live_transcript.jsonl without the lines
// from the cut on, and the derived files deleted (summary.json, summary.md, chapters.json,
// transcript.md, meeting.opus). Answers the kept duration in seconds. Config for a record that cannot
// be serialised, Io for a failed manifest or transcript write.
CutResult<std::int64_t> copy_session_files(const std::filesystem::path& session_dir, records::SessionManifest manifest,
                                           const std::vector<records::ChunkManifest>& keep);

// A session whose chunk WAV files are all gone while meeting.opus is there keeps its audio only in the
// archive, which a cut would delete: Config "this session's recorded audio is only in meeting.opus;
// it cannot be cut".
CutResult<> refuse_audio_only_in_opus(const std::filesystem::path& session_dir, const records::SessionManifest& manifest);

}  // namespace app_core::commands::session
