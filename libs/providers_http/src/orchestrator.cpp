/*
 * Turns the recorded chunks of a session folder into one transcript. transcribe_chunks walks the
 * manifest in order and takes each chunk from its checkpoint, from a result made during the
 * recording, or from the engine, in that order of preference. Fresh results pass through
 * transcribe_chunk and transcribe_track and are checkpointed at once, so a run that fails can pick
 * up where it stopped. Missing, unreadable or silent audio gives an empty track, whereas an engine
 * error ends the run.
 */
#include "providers_http/orchestrator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "chunk_pass.hpp"
#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/confine.hpp"
#include "transcript/echo_direction.hpp"
#include "wav/wav_io.hpp"

namespace providers_http::orchestrator {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "providers_http::orchestrator";
// Appears only in the log text. is_silent_wav makes the decision, so changing this number alone
// changes the message and not the test.
constexpr int kSilenceFloorDbfs = -65;

void log_not_on_disk(std::uint32_t index, std::string_view label, const fs::path& path) {
    logging::info(kTarget, "chunk {}: skipping {} \u2014 {} not on disk", index, label, path.string());
}

// A manifest path that leads outside the session folder is never looked at: it counts as missing.
std::expected<std::vector<records::Segment>, ProviderHttpError> transcribe_relative(const TrackContext& context,
                                                                                    std::string_view label,
                                                                                    const fs::path& session_dir,
                                                                                    const std::string& relative) {
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path) {
        log_not_on_disk(context.index, label, session_dir / relative);
        return std::vector<records::Segment>{};
    }
    return transcribe_track(context, label, *path);
}

// The error_code form does not throw, and a path that cannot be examined simply counts as no file.
// fs::status follows links, so a link to a regular file is accepted.
bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

std::int64_t now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 would give a negative count, which is clamped to zero.
    return secs < 0 ? 0 : secs;
}

}  // namespace

namespace detail {

// Places a file beside the chunk's system track. A track at "chunks/0003/system.wav" gives the
// folder "chunks/0003"; without a listed track, chunk 7 falls back to "chunks/0007". The joined
// path is confined to the session folder again, so both routes pass the same check.
std::expected<fs::path, std::string> chunk_file_path(const fs::path& session_dir, const ChunkRef& chunk, std::string_view name) {
    fs::path folder;
    if (chunk.system_wav_relative.empty()) {
        folder = fmt::format("chunks/{:04}", chunk.index);
    } else {
        auto system = syncsafe::confined_relative(chunk.system_wav_relative);
        if (!system) return std::unexpected(system.error().message());
        folder = system->parent_path();
    }
    auto path = syncsafe::confined_path(session_dir, (folder / name).string());
    if (!path) return std::unexpected(path.error().message());
    return *path;
}

// Prefers the mic_aec track if the manifest lists one and it is a regular file inside the session
// folder. fell_back is set only when one is listed but cannot be used, which lets the caller tell
// that from a chunk that never had one. chunks_off_their_mic_track relies on the same choice.
MicTrack mic_track_of(const fs::path& session_dir, const ChunkRef& chunk) {
    MicTrack out{records::TrackKind::mic, chunk.mic_wav_relative, false};
    if (!chunk.mic_aec_wav_relative) return out;
    const std::string& aec = *chunk.mic_aec_wav_relative;
    auto path = syncsafe::confined_path(session_dir, aec);
    if (path && names_regular_file(*path)) return {records::TrackKind::mic_aec, aec, false};
    out.fell_back = true;
    return out;
}

std::expected<records::ChunkTranscript, ProviderHttpError> transcribe_chunk(const TrackContext& context, const fs::path& session_dir,
                                                                           const ChunkRef& chunk) {
    const MicTrack mic_track = mic_track_of(session_dir, chunk);
    if (mic_track.fell_back)
        logging::warn(kTarget, "chunk {}: mic_aec missing ({}); falling back to raw mic.wav", chunk.index,
                      (session_dir / std::string(*chunk.mic_aec_wav_relative)).string());
    auto mic = transcribe_relative(context, "mic", session_dir, mic_track.relative);
    // An engine error drops the whole chunk, so a transcript with one failed track is never
    // returned or checkpointed.
    if (!mic) return std::unexpected(std::move(mic.error()));
    auto system = transcribe_relative(context, "system", session_dir, chunk.system_wav_relative);
    if (!system) return std::unexpected(std::move(system.error()));
    records::ChunkTranscript out;
    out.chunk_index = chunk.index;
    // Both tracks are entered even if they have no segments, mic first, along with the relative
    // path that was chosen for them.
    out.tracks.push_back({mic_track.kind, mic_track.relative, std::move(*mic)});
    out.tracks.push_back({records::TrackKind::system, chunk.system_wav_relative, std::move(*system)});
    return out;
}

}  // namespace detail

std::expected<records::SessionTranscript, ProviderHttpError> transcribe_chunks(const BatchAsrEngine& engine,
                                                                               const fs::path& session_dir,
                                                                               std::string_view manifest_json,
                                                                               const std::optional<std::string>& language,
                                                                               const Progress& progress) {
    auto manifest = ManifestRef::from_json(manifest_json);
    if (!manifest) return std::unexpected(ProviderHttpError::decode(manifest.error()));
    // Chunks are checked before their transcription and written after it: a chunk folder swapped for
    // a link meanwhile must not carry the write outside.
    const syncsafe::Boundary boundary(session_dir);

    records::SessionTranscript out;
    out.session_id = manifest->session_id;
    const std::uint64_t total = manifest->chunks.size();
    std::uint64_t done = 0;
    // A chunk is its index and its folder: the folder of a chunk already passed is not transcribed
    // again, and a checkpoint counts only for the chunk whose index it holds.
    std::map<fs::path, std::uint32_t> folder_of_chunk;
    for (const ChunkRef& chunk : manifest->chunks) {
        // Counted up front so that each way through the loop body reports the same number. A chunk
        // that fails in the engine returns before its progress call.
        ++done;
        // A failure here is not fatal. The chunk then has nothing to resume from and goes to the
        // engine, and its result is kept in memory only.
        auto checkpoint = detail::chunk_file_path(session_dir, chunk, detail::kCheckpointName);
        if (checkpoint) {
            // The file name is the same for all chunks, so equal checkpoint paths mean equal
            // folders. If chunks 3 and 4 both point into one folder, try_emplace keeps 3 as the
            // owner and 4 is skipped, leaving a single entry in the result.
            const auto [first, fresh] = folder_of_chunk.try_emplace(*checkpoint, chunk.index);
            if (!fresh) {
                logging::warn(kTarget, "chunk {}: its folder {} is chunk {}'s too — transcribed once, as chunk {}", chunk.index,
                              checkpoint->parent_path().lexically_relative(session_dir).string(), first->second, first->second);
                if (progress) progress(done, total);
                continue;
            }
            if (auto resumed = read_checkpoint(*checkpoint)) {
                // The index is compared because the file is found by folder: a renumbered manifest
                // could otherwise place another chunk's text here.
                if (resumed->chunk_index == chunk.index) {
                    logging::info(kTarget, "chunk {}: resumed from checkpoint", chunk.index);
                    out.chunks.push_back(std::move(*resumed));
                    if (progress) progress(done, total);
                    continue;
                }
                logging::warn(kTarget, "chunk {}: its checkpoint holds chunk {} — transcribing it again", chunk.index,
                              resumed->chunk_index);
            }
            if (auto ahead = detail::chunk_file_path(session_dir, chunk, detail::kAheadName)) {
                // Passes the current engine, chunk and language along, and uses the earlier result
                // only if read_ahead returns one. It is added to the transcript without writing a
                // checkpoint.
                if (auto kept = detail::read_ahead(*ahead, detail::chunk_inputs(engine, session_dir, chunk, language))) {
                    logging::info(kTarget, "chunk {}: transcribed during the recording", chunk.index);
                    out.chunks.push_back(std::move(*kept));
                    if (progress) progress(done, total);
                    continue;
                }
            }
        }
        const TrackContext context{chunk.index, engine, language};
        auto fresh = detail::transcribe_chunk(context, session_dir, chunk);
        // Chunks finished earlier keep the checkpoints already written, so the next run does not
        // send them to the engine again.
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        // Begins as a failure holding the path error, so the single warning below covers both a
        // missing path and a failed write. With a path, the next line replaces it.
        std::expected<void, std::string> written = std::unexpected(checkpoint ? "" : checkpoint.error());
        if (checkpoint) written = write_checkpoint(*checkpoint, *fresh);
        if (!written) logging::warn(kTarget, "chunk {}: checkpoint write failed: {}", chunk.index, written.error());
        out.chunks.push_back(std::move(*fresh));
        if (progress) progress(done, total);
    }
    out.provider = std::string(engine.id());
    out.model = std::string(engine.model());
    out.transcribed_at_unix_seconds = now_unix_seconds();
    return out;
}

// Lists chunks whose stored mic track differs from the one mic_track_of would pick now. If a chunk
// was transcribed from raw mic and its mic_aec file has since appeared, the kinds differ and its
// index is returned.
std::vector<std::uint32_t> chunks_off_their_mic_track(const fs::path& session_dir, const ManifestRef& manifest,
                                                      const records::SessionTranscript& transcript) {
    std::vector<std::uint32_t> out;
    for (const auto& chunk : transcript.chunks) {
        const auto listed = std::ranges::find(manifest.chunks, chunk.chunk_index, &ChunkRef::index);
        // Chunks that the manifest no longer lists have nothing to be compared with and are passed
        // over.
        if (listed == manifest.chunks.end()) continue;
        const auto mic = std::ranges::find_if(chunk.tracks, [](const records::TrackTranscript& t) { return t.track != records::TrackKind::system; });
        if (mic == chunk.tracks.end()) continue;
        const detail::MicTrack now = detail::mic_track_of(session_dir, *listed);
        if (mic->track != now.kind || std::string(mic->source_wav_relative) != now.relative) out.push_back(chunk.chunk_index);
    }
    return out;
}

std::expected<std::vector<records::Segment>, ProviderHttpError> transcribe_track(const TrackContext& context,
                                                                                 std::string_view label,
                                                                                 const fs::path& wav) {
    // Tested before the header is opened so that an absent track is logged as information and only
    // a damaged one as a warning.
    if (!names_regular_file(wav)) {
        log_not_on_disk(context.index, label, wav);
        return std::vector<records::Segment>{};
    }
    if (auto header = wav::open_wav(wav); !header) {
        logging::warn(kTarget, "chunk {}: skipping unreadable {} track: {}", context.index, label,
                      header.error().message());
        return std::vector<records::Segment>{};
    }
    logging::info(kTarget, "transcribing chunk {} {} ({})", context.index, label, wav.string());
    // A failed silence test is no reason to skip the file: the engine decides.
    if (auto silent = transcript::echo_direction::is_silent_wav(wav); silent && *silent) {
        logging::info(kTarget, "skipping silent {} (RMS < {} dBFS)", wav.string(), kSilenceFloorDbfs);
        return std::vector<records::Segment>{};
    }
    // The engine gets a stop token only when the context carries one; transcribe_chunks builds its
    // context without it.
    if (context.stop) return context.engine.transcribe(wav, context.language, *context.stop);
    return context.engine.transcribe(wav, context.language);
}

}  // namespace providers_http::orchestrator
