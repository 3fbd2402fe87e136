/*
 * Fills gaps in a saved transcript by transcribing the audio under them again. patch_gaps loads
 * transcript.json, split_gaps_by_chunk turns the gaps into pieces with chunk-local times,
 * cut_piece writes one side of a piece to a temporary mono WAV for the engine, and
 * merge_patch_segments puts the new segments into their tracks. One temporary file serves every
 * piece, so the pieces are handled one after another. The transcript is written once, at the very
 * end, so an error before that leaves the stored file as it was.
 */
#include "app_core/commands/gap_patch/gap_patch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logging/log.hpp"
#include "providers_http/error.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::gap_patch {
namespace {

namespace fs = std::filesystem;
namespace echo = transcript::echo_direction;
constexpr std::string_view kTarget = "app_core::commands::gap_patch";

// Adds in 64 bits and caps the result, so a time near the top of the range stays at UINT32_MAX
// instead of wrapping round to a small one.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, UINT32_MAX));
}

// The piece's samples of one side (mixed to mono), written to the temporary file. Nothing to
// transcribe gives false; a failure is the text to log.
std::expected<bool, std::string> cut_piece(const fs::path& session_dir, const std::string& relative, const GapPiece& piece,
                                           const fs::path& temp) {
    auto source = recording::confined_chunk_path(session_dir, relative);
    if (!source) return std::unexpected(source.error().message());
    auto reader = wav::WavReader::open(*source);
    if (!reader) return std::unexpected(reader.error().message());
    const auto rate = reader->header().sample_rate;
    // A header with 0 channels counts as mono; a zero would divide by zero below and keep the
    // mixing loop from advancing.
    const auto channels = std::max<std::uint16_t>(reader->header().channels, 1);
    // Milliseconds become frames by multiplying first, in 64 bits: at 16000 Hz a start of 1500 ms
    // gives 24000000 / 1000 = frame 24000. In 32 bits the product would overflow after about 268
    // seconds at that rate.
    const std::uint64_t first = std::uint64_t{rate} * piece.start_ms / 1000;
    // Relies on end_ms being above start_ms, which split_gaps_by_chunk ensures; the unsigned
    // difference would wrap otherwise.
    const std::uint64_t count = std::uint64_t{rate} * (piece.end_ms - piece.start_ms) / 1000;
    if (auto s = reader->seek_frame(first); !s) return std::unexpected(s.error().text);
    auto raw = reader->read_frames_i16(count);
    if (!raw || raw->samples.empty()) return false;
    std::vector<std::int16_t> mono;
    mono.reserve(raw->samples.size() / channels);
    // Steps over whole frames only, so an incomplete frame at the end of the samples is dropped.
    for (std::size_t i = 0; i + channels <= raw->samples.size(); i += channels) {
        // The sum needs more than 16 bits: 30000 and 20000 add up to 50000 before the division
        // brings them back to 25000.
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += raw->samples[i + c];
        mono.push_back(static_cast<std::int16_t>(sum / channels));
    }
    if (mono.empty()) return false;
    if (auto w = wav::write_wav_i16(temp, mono, rate); !w) return std::unexpected(w.error().message());
    return true;
}

}  // namespace

// Cuts each gap at the chunk starts and makes its times relative to the chunk. With chunks
// starting at 0 and 60000, a gap from 55000 to 70000 gives 55000 to 60000 in the first and 0 to
// 10000 in the second. The chunks must be in order of start offset, and any part of a gap before
// the first one is dropped.
std::vector<GapPiece> split_gaps_by_chunk(const std::vector<echo::CoverageGap>& gaps, const std::vector<echo::ChunkOffset>& chunks) {
    std::vector<GapPiece> out;
    for (const auto& g : gaps) {
        if (g.end_ms <= g.start_ms) continue;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::uint32_t s = chunks[i].start_offset_ms;
            // A chunk reaches up to the start of the next; the last has no successor, so the gap's
            // own end is its limit.
            const std::uint32_t upper = i + 1 == chunks.size() ? g.end_ms : std::min(g.end_ms, chunks[i + 1].start_offset_ms);
            const std::uint32_t lo = std::max(g.start_ms, s);
            if (lo < upper) out.push_back({chunks[i].chunk_index, lo - s, upper - s});
        }
    }
    return out;
}

// A patch whose chunk or track is not in the transcript is dropped; no chunk or track is created
// for it.
void merge_patch_segments(records::SessionTranscript& transcript, std::vector<PatchSegments> patches) {
    for (auto& p : patches) {
        auto chunk = std::ranges::find(transcript.chunks, p.chunk_index, &records::ChunkTranscript::chunk_index);
        if (chunk == transcript.chunks.end()) continue;
        auto track = std::ranges::find_if(chunk->tracks, [&](const records::TrackTranscript& t) {
            // A patch from the microphone side goes to the first track that is not the system one,
            // whatever its exact kind.
            return p.system ? t.track == records::TrackKind::system : t.track != records::TrackKind::system;
        });
        if (track == chunk->tracks.end()) continue;
        for (auto& s : p.segments) track->segments.push_back(std::move(s));
        // The sort is stable, so at equal start times the segments already there stay ahead of the
        // patched ones.
        std::ranges::stable_sort(track->segments, {}, &records::Segment::start_ms);
    }
}

std::expected<std::uint64_t, std::string> patch_gaps(const fs::path& session_dir, const providers_local::BatchAsrEngine& engine,
                                                     const std::vector<echo::CoverageGap>& gaps,
                                                     const std::vector<echo::ChunkOffset>& chunks) {
    const fs::path transcript_path = session_dir / "transcript.json";
    auto bytes = syncsafe::read_own_file(transcript_path);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return std::unexpected(transcript.error());
    const auto pieces = split_gaps_by_chunk(gaps, chunks);
    // With nothing to patch the transcript is not rewritten.
    if (pieces.empty()) return 0;

    const fs::path temp = session_dir / TEMP_WAV;
    std::vector<PatchSegments> gathered;
    std::uint64_t count = 0;
    for (const auto& piece : pieces) {
        auto offset = std::ranges::find(chunks, piece.chunk_index, &echo::ChunkOffset::chunk_index);
        if (offset == chunks.end()) continue;
        // Each side is cut and transcribed by itself, so a side that cannot be read or has no
        // samples does not keep the other from being filled.
        for (const bool system : {true, false}) {
            const std::string& relative = system ? offset->system_path : offset->mic_path;
            auto cut = cut_piece(session_dir, relative, piece, temp);
            if (!cut) {
                logging::warn(kTarget, "gap-patch read {} failed: {}", (session_dir / relative).string(), cut.error());
                continue;
            }
            if (!*cut) continue;
            auto segs = engine.transcribe(temp, std::nullopt);
            // Unlike a failed cut, an engine error ends the whole run, and the segments gathered
            // so far are discarded with it.
            if (!segs) {
                (void)syncsafe::remove_file(temp);
                return std::unexpected("gap-patch decode: " + providers_http::fmt_provider_error(segs.error()));
            }
            PatchSegments patch{{}, piece.chunk_index, system};
            for (auto& s : *segs) {
                if (records::unicode::is_blank(s.text)) continue;
                // The engine's times count from the start of the cut piece. With a piece starting
                // at 55000, a segment from 200 to 1400 becomes 55200 to 56400 in the chunk.
                s.start_ms = sat_add(s.start_ms, piece.start_ms);
                // Keeps a segment from ending before it starts, should the engine give such times.
                s.end_ms = std::max(sat_add(s.end_ms, piece.start_ms), s.start_ms);
                patch.segments.push_back(std::move(s));
            }
            count += patch.segments.size();
            if (!patch.segments.empty()) gathered.push_back(std::move(patch));
        }
    }
    (void)syncsafe::remove_file(temp);
    merge_patch_segments(*transcript, std::move(gathered));
    auto text = transcript->to_json_pretty();
    if (!text) return std::unexpected(text.error());
    if (auto w = syncsafe::write_atomic(transcript_path, *text); !w) return std::unexpected(w.error().message());
    return count;
}

}  // namespace app_core::commands::gap_patch
