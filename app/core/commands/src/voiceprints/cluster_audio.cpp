/*
 * Collects a short stretch of one speaker's voice, with matching text, from a recorded session,
 * and lists the stored voiceprints. cluster_audio walks the transcript, measures each usable
 * segment of the wanted cluster with read_voiced, and notes when other speakers talk. Pieces clear
 * of other voices are chosen first through choose_pieces, and overlapped ones fill what is left of
 * the budget. The chosen pieces are then read again and joined in transcript order.
 */
#include "app_core/commands/voiceprints/cluster_audio.hpp"

#include <algorithm>
#include <limits>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/state.hpp"
#include "app_core/voiceprint_vectors.hpp"
#include "numeric/saturating.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"
#include "voiceprints/audio_input.hpp"
#include "side_audio.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::uint32_t MAX_READ_MS = 8000;
// The frame sizes and the factor 16 used further down assume 16 kHz samples: 320 samples / 16 per
// ms = 20 ms.
constexpr std::size_t FRAME = 320;                // 20 ms
constexpr std::size_t MAX_SILENT_FRAMES = 15;     // 300 ms
constexpr std::uint32_t MIN_PIECE_MS = 200;
using numeric::add_sat;
using numeric::sub_sat;

constexpr std::uint32_t OVERLAP_MARGIN_MS = 400;
constexpr std::size_t MAX_TEXT_CHARS = 200;
constexpr std::string_view ELLIPSIS = "\u2026";

// Rounds down: 3205 samples count as 200 ms.
std::uint32_t voiced_ms(std::size_t samples) { return static_cast<std::uint32_t>(samples * 1000 / 16000); }

// Milliseconds on the session's clock, not the chunk's, so intervals from different chunks and
// tracks can be compared.
struct Interval {
    std::uint32_t start = 0, end = 0;
};

// The track's WAV: mic_aec tracks need mic_aec_wav_relative; only an existing regular file (not a
// link) counts.
std::optional<fs::path> track_wav(const records::ChunkManifest& chunk, const fs::path& dir, records::TrackKind kind) {
    std::optional<fs::path> path;
    switch (kind) {
        case records::TrackKind::mic_aec:
            if (!chunk.mic_aec_wav_relative) return std::nullopt;
            path = detail::confined(dir, *chunk.mic_aec_wav_relative);
            break;
        case records::TrackKind::mic: path = detail::confined(dir, chunk.mic_wav_relative); break;
        case records::TrackKind::system: path = detail::confined(dir, chunk.system_wav_relative); break;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is refused. With the error
    // code a missing file gives nullopt here instead of throwing.
    if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
    return path;
}

}  // namespace

// Reads at most the first 8 seconds of the range, trims silence at both ends and shortens long
// pauses inside. Gives nothing when the read fails, or when too little of the range is voiced or
// loud enough.
std::optional<VoicedAudio> read_voiced(const fs::path& wav, std::uint32_t start_ms, std::uint32_t duration_ms) {
    const std::uint32_t length = std::min(duration_ms, MAX_READ_MS);
    auto pcm = ::voiceprints::read_wav(wav, start_ms, add_sat<std::uint32_t>(start_ms, length), length);
    if (!pcm || pcm->empty()) return std::nullopt;
    const std::span<const std::int16_t> all(*pcm);
    // Rounds up so a short tail gets its own frame: 1000 samples make 4 frames, the last holding
    // 40.
    const std::size_t frames = (all.size() + FRAME - 1) / FRAME;
    std::vector<bool> voiced(frames);
    std::size_t voiced_count = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        voiced[f] = detail::rms_fraction(all.subspan(f * FRAME, std::min(FRAME, all.size() - f * FRAME))) >= detail::MIN_RMS;
        voiced_count += voiced[f];
    }
    // Must come before the search for the first and last voiced frame; with none found, the
    // subtraction for last would wrap around.
    if (voiced_count == 0) return std::nullopt;
    const std::size_t first = static_cast<std::size_t>(std::ranges::find(voiced, true) - voiced.begin());
    // The reverse search counts silent frames at the end. With 10 frames voiced from 3 to 6 it
    // finds 3, so last is 9 - 3 = 6.
    const std::size_t last = frames - 1 - static_cast<std::size_t>(std::find(voiced.rbegin(), voiced.rend(), true) - voiced.rbegin());
    VoicedAudio out;
    std::size_t silent_run = 0;
    for (std::size_t f = first; f <= last; ++f) {
        silent_run = voiced[f] ? 0 : silent_run + 1;
        // The first 15 silent frames of a pause are kept and the rest dropped, so a pause of 20
        // frames shrinks to 300 ms.
        if (silent_run > MAX_SILENT_FRAMES) continue;
        const auto frame = all.subspan(f * FRAME, std::min(FRAME, all.size() - f * FRAME));
        out.samples.insert(out.samples.end(), frame.begin(), frame.end());
    }
    // The share is taken over all frames read, including the trimmed ends: 24 voiced frames out of
    // 100 are too few.
    if (static_cast<float>(voiced_count) / static_cast<float>(frames) < 0.25f) return std::nullopt;
    // Measured again on the joined samples, since the kept pauses can pull the level below the
    // threshold that single frames passed.
    const double loudness = detail::rms_fraction(out.samples);
    if (loudness < detail::MIN_RMS) return std::nullopt;
    out.loudness = static_cast<float>(loudness);
    return out;
}

// The picker sees only the listed subset, so its indexes are mapped back to candidates: with
// positions {2, 5}, a pick of 1 becomes 5.
std::vector<SamplePick> choose_pieces(std::span<const AudioPiece> candidates, std::span<const std::size_t> positions,
                                      std::uint32_t budget_ms) {
    std::vector<SampleCandidate> listed;
    listed.reserve(positions.size());
    for (std::size_t p : positions) listed.push_back({candidates[p].loudness, candidates[p].voiced_ms});
    auto picks = pick_sample_segments(listed, budget_ms);
    for (auto& pick : picks) pick.index = positions[pick.index];
    return picks;
}

std::expected<ClusterAudio, AppError> cluster_audio(const fs::path& session_dir, std::uint32_t cluster_id, std::uint32_t budget_ms) {
    auto manifest = records::load_manifest(session_dir);
    if (!manifest) return std::unexpected(sessions::manifest_read_error(manifest.error(), "parse manifest: "));
    // With no transcript found, the default name is tried, and a failed read is reported as an io
    // error.
    const fs::path transcript_path = sessions::find_transcript_file(session_dir).value_or(session_dir / "transcript.json");
    auto transcript_bytes = syncsafe::read_own_file(transcript_path);
    if (!transcript_bytes) return std::unexpected(AppError::io(transcript_bytes.error().message()));
    auto transcript = records::SessionTranscript::deserialize(*transcript_bytes);
    if (!transcript) return std::unexpected(AppError::config("parse transcript: " + transcript.error()));
    const auto offsets = records::chunk_offset_map(*manifest);

    std::vector<AudioPiece> pieces;
    std::vector<Interval> others;
    for (const auto& chunk : transcript->chunks) {
        const auto* entry = detail::manifest_chunk(manifest->chunks, chunk.chunk_index);
        if (!entry) continue;
        const auto offset_it = offsets.find(entry->index);
        const std::uint32_t offset = offset_it == offsets.end() ? 0 : offset_it->second;
        for (const auto& track : chunk.tracks) {
            const auto wav = track_wav(*entry, session_dir, track.track);
            // A track without a usable WAV is skipped whole, so its other speakers do not count as
            // overlap either.
            if (!wav) continue;
            for (const auto& segment : track.segments) {
                if (!segment.speaker_id) continue;
                if (*segment.speaker_id != cluster_id) {
                    // Segment times are relative to their chunk; adding the chunk's offset puts
                    // them on the session clock.
                    others.push_back({add_sat<std::uint32_t>(offset, segment.start_ms), add_sat<std::uint32_t>(offset, segment.end_ms)});
                    continue;
                }
                const std::uint32_t duration = sub_sat<std::uint32_t>(segment.end_ms, segment.start_ms);
                // A segment whose end lies before its start has saturated to 0 and is dropped here
                // too.
                if (duration < MIN_PIECE_MS) continue;
                auto voiced = read_voiced(*wav, segment.start_ms, duration);
                // The length is checked again because removing silence may have left less than the
                // minimum.
                if (!voiced || voiced_ms(voiced->samples.size()) < MIN_PIECE_MS) continue;
                pieces.push_back({*wav, segment.text, segment.start_ms, add_sat<std::uint32_t>(offset, segment.start_ms), duration,
                                  voiced_ms(voiced->samples.size()), voiced->loudness});
            }
        }
    }

    // Sorted into the two groups only after the whole transcript is read, since a voice on a later
    // track can overlap an earlier piece.
    std::vector<std::size_t> clean, overlapped;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::uint32_t start = sub_sat<std::uint32_t>(pieces[i].session_start_ms, OVERLAP_MARGIN_MS);
        const std::uint32_t end = add_sat<std::uint32_t>(add_sat<std::uint32_t>(pieces[i].session_start_ms, pieces[i].duration_ms), OVERLAP_MARGIN_MS);
        // A piece from 5000 to 7000 is widened to 4600 to 7400. Another voice starting at 7300
        // overlaps it; one starting at 7400 does not.
        const bool overlaps = std::ranges::any_of(others, [&](const Interval& o) { return o.start < end && o.end > start; });
        (overlaps ? overlapped : clean).push_back(i);
    }
    auto picks = choose_pieces(pieces, clean, budget_ms);
    std::uint32_t taken = 0;
    for (const auto& p : picks) taken += p.ms;
    if (picks.empty() || taken < budget_ms) {
        // The subtraction cannot wrap: either nothing was taken, or taken is below the budget.
        auto more = choose_pieces(pieces, overlapped, budget_ms - taken);
        picks.insert(picks.end(), more.begin(), more.end());
    }
    // Puts clean and overlapped picks back in transcript order, so sound and text run together.
    std::ranges::sort(picks, {}, &SamplePick::index);

    ClusterAudio out;
    for (const auto& pick : picks) {
        const auto& piece = pieces[pick.index];
        // The pieces kept only measurements, so the samples are read again; a piece that no longer
        // reads is left out.
        auto voiced = read_voiced(piece.wav, piece.start_ms, piece.duration_ms);
        if (!voiced) continue;
        // Turns the picked milliseconds back into samples at 16 per ms, never past what was read.
        const std::size_t n = std::min(voiced->samples.size(), std::size_t{pick.ms} * 16);
        out.samples.insert(out.samples.end(), voiced->samples.begin(), voiced->samples.begin() + static_cast<std::ptrdiff_t>(n));
        // Once the text is full, later pieces still add their audio. The last text added may
        // overshoot, and the final cut brings it back to 200 characters.
        if (!piece.text.empty() && text::count_chars(out.text) <= MAX_TEXT_CHARS - 1) {
            if (!out.text.empty()) out.text += ' ';
            out.text += piece.text;
            if (n < voiced->samples.size()) out.text += ELLIPSIS;
        }
    }
    out.text = std::string(text::first_chars(out.text, MAX_TEXT_CHARS));
    return out;
}

// Copies out names, counts and sizes inside with_keys, but not the vectors. The dimension comes
// from the first vector and is 0 when there is none.
std::expected<std::vector<VoiceprintInfo>, AppError> list_voiceprints(state::VaultState& vault) {
    return vault.with_keys([](state::DecryptedKeys& keys) {
        std::vector<VoiceprintInfo> out;
        for (const auto& vp : keys.voiceprints) {
            const auto vectors = state::all_vectors(vp);
            out.push_back({vp.id, vp.display_name, vp.email, vp.created_at_unix_seconds,
                           static_cast<std::uint32_t>(vp.session_ids.size()),
                           vectors.empty() ? 0u : static_cast<std::uint32_t>(vectors.front()->size()),
                           static_cast<std::uint32_t>(vectors.size())});
        }
        return out;
    });
}

}  // namespace app_core::commands::voiceprints
