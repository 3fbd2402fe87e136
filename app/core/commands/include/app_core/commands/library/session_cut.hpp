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
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "records/manifest.hpp"
#include "records/transcript.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::library {

template <class T = void>
using CutResult = std::expected<T, error::AppError>;

inline constexpr std::string_view NOTHING_AFTER_CUT = "nothing recorded after that point";
// Heads the hand-edited summary a cut keeps in the session's notes.
inline constexpr std::string_view KEPT_SUMMARY_HEADING = "## Summary kept from before the cut";

struct CutPlan {
    std::vector<records::ChunkManifest> keep;  // starting before the cut, in manifest order; never empty
    std::vector<records::ChunkManifest> far;   // starting at or after the cut, in manifest order
    std::uint64_t offset_ms = 0;               // how far into the last kept chunk (the cut chunk) the cut falls
    // Whether the cut falls inside the cut chunk's recorded audio, so that chunk is itself cut in two.
    // find_cut_chunk judges by the chunk's duration; prepare_cut also by its track files.
    bool inside = false;
};

// Relative paths compared component by component.
struct ComponentOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};
// The tracks that had audio past the cut: relative path as the manifest spells it -> samples past the cut.
using CutTails = std::map<std::string, std::uint64_t, ComponentOrder>;

// Takes the tails of a cut before any head is replaced. `place` names the file of each track with
// audio past the cut, `ready` then hears all of them once they are written; an error from either ends
// the cut with every track file as it was.
// A track's part, appended to the new file written for it: a plain 16-bit mono file's stretch is
// copied as it is stored, without passing through memory as samples.
using TrackFill = std::function<std::expected<void, wav::WavError>(wav::WavStreamWriter&)>;
struct TailSink {
    // Where the tail of the track at RELATIVE is written, its folder made.
    std::function<CutResult<std::filesystem::path>(const std::string& relative)> place;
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

// Config "cut point is before the first chunk — nothing would be left" when no chunk starts before
// the cut; Config "nothing recorded after that point" when no chunk starts at or after it and it does
// not lie inside the cut chunk's recorded duration. A chunk that starts exactly at the cut lies after
// it: the cut falls there.
CutResult<CutPlan> find_cut_chunk(const records::SessionManifest& manifest, std::uint64_t cut_ms);

// Whether some track of CHUNK holds audio past the cut sample (by the frame count its header
// announces): a cut in the chunk's rounded-up last second, past its audio, cuts nothing.
bool audio_after_cut(const std::filesystem::path& session_dir, const records::ChunkManifest& chunk, std::uint64_t offset_ms,
                     std::uint32_t rate);

// Cuts each track of CHUNK (mic, system, then the echo-cancelled and denoised ones when listed) at the
// cut sample and writes its head at RATE under HEADS_DIR at the track's relative path; the session's
// own files are not changed. Skipped without error: an absolute or ".." path, a missing file, a
// folder, a link, a file reached through a link leading out of the session, and a track no longer than
// the cut sample. With a sink every track is read and its tail handed over before any head is written.
// Io "read <path>: <error>" / "write <path>: <error>", or the sink's error.
CutResult<CutTails> cut_wav(const std::filesystem::path& session_dir, const records::ChunkManifest& chunk, std::uint64_t offset_ms,
                            std::uint32_t rate, const std::filesystem::path& heads_dir, const TailSink* sink = nullptr);

// The cut chunk's entry ends at the cut: duration ⌈offset_ms / 1000⌉ s, end = start + duration, and
// the sample counts it has no more than the cut sample.
void trim_cut_chunk(records::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate);

// The chunk folders of one session folder. The session folder's resolved path is taken once, and
// each folder's once, however many tracks name it.
class ChunkDirs {
public:
    explicit ChunkDirs(std::filesystem::path session_dir);
    // The folder holding RELATIVE inside the session folder, or none: a rooted or ".." path, a file
    // directly in the session folder, and a folder whose resolved path leaves the resolved session
    // folder (a linked chunks/ or chunk folder) have none.
    std::optional<std::filesystem::path> of(std::string_view relative);

private:
    std::filesystem::path dir_;
    std::optional<std::filesystem::path> real_root_;  // none when the session folder does not resolve
    std::map<std::filesystem::path, bool> inside_;  // a folder by its joined path -> whether it resolves inside
};

// The folders that hold a track of a kept chunk. A far chunk's folder among them (a manifest that names
// one folder for two chunks) is neither moved nor deleted.
std::set<std::filesystem::path> kept_track_folders(ChunkDirs& dirs, const std::vector<records::ChunkManifest>& keep);

// The kept side of a cut, built aside: what replaces the session's files and what goes.
struct KeptSide {
    std::int64_t kept_seconds = 0;     // end of the last kept chunk minus the session's creation
    std::vector<std::string> replace;  // written under the staging folder at these relative paths
    std::vector<std::string> remove;   // the derived files the cut deletes
};

// The kept side written under STAGING (the session itself is not changed): manifest.json with the
// kept chunks and recording segments clipped to them; both transcripts without the chunks after the
// cut chunk and without the cut chunk's segments that start at or after the cut (OFFSET_MS into it);
// live_transcript.jsonl without the lines from the cut on; and, when summary.json is one the user
// edited, notes that keep its text under a heading saying so. The derived files (summary.json,
// summary.md, chapters.json, transcript.md, meeting.opus) are listed to go. Config for a record that
// cannot be serialised, Io for a failed write.
CutResult<KeptSide> copy_session_files(const std::filesystem::path& session_dir, records::SessionManifest manifest,
                                       const std::vector<records::ChunkManifest>& keep, std::uint64_t offset_ms,
                                       const std::filesystem::path& staging);

// Where the kept side's live transcript ends: the last kept chunk's end (its start when it has none)
// in milliseconds of the session, 0 when that lies before the session's creation.
std::uint64_t live_cut_limit_ms(const records::SessionManifest& manifest, const records::ChunkManifest& last_kept);

// The live transcript's lines the kept side drops (objects whose "start_ms" is at or after LIMIT_MS)
// written to TARGET for a split's new session, their "start_ms" and "end_ms" counted from SHIFT_MS
// (never below 0), so that each line is in exactly one of the two sessions. Nothing is written when
// the source has no such line or cannot be read; Io for a failed write.
CutResult<> carry_live_transcript(const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t limit_ms,
                                  std::uint64_t shift_ms);

// A transcript's cut chunk (INDEX) without the segments on the far side of OFFSET_MS (KEEP_BEFORE), or
// with only those, moved to start at the cut's whole second (for the new session's tail piece).
void clip_cut_chunk_segments(records::SessionTranscript& transcript, std::uint32_t index, std::uint64_t offset_ms, bool keep_before);

// A session whose chunk WAV files are all gone while meeting.opus is there keeps its audio only in the
// archive, which a cut would delete: Config "this session's recorded audio is only in meeting.opus;
// it cannot be cut".
CutResult<> refuse_audio_only_in_opus(const std::filesystem::path& session_dir, const records::SessionManifest& manifest);

}  // namespace app_core::commands::library
