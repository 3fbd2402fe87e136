/*
 * Picks out the transcript segments on one side of a call, turns those with enough clear audio
 * into voice embeddings, and chooses which candidates fill a sample of limited length. Both
 * segment walks go chunk by chunk, track by track, segment by segment, so for the same chunks and
 * side they list the same refs in the same order. Embeddings point back into that list by
 * position, as many segments may have none.
 */
#include "app_core/commands/voiceprints/segments.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <optional>

#include "side_audio.hpp"
#include "voiceprints/audio_input.hpp"
#include "voiceprints/model.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MIN_SEGMENT_MS = 1200;
constexpr std::uint32_t MAX_WINDOW_MS = 8000;
constexpr std::size_t MIN_SAMPLES = 8000;
constexpr std::uint32_t MIN_PICK_MS = 200;

// With mic_side false only system tracks match; with it true every other track kind does, so each
// track falls on exactly one side.
bool on_side(records::TrackKind track, bool mic_side) { return (track == records::TrackKind::system) != mic_side; }

// Yields nothing rather than an error for a segment that is too short, has no readable audio, is
// too quiet or cannot be encoded. An end at or before the start counts as length 0, which avoids
// unsigned wrap-around.
std::optional<std::vector<float>> embed_segment(const onnxrt::Session& model, const fs::path& wav,
                                                const records::Segment& segment) {
    const std::uint32_t length = segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
    if (length < MIN_SEGMENT_MS) return std::nullopt;
    if (!detail::is_regular_file(wav)) return std::nullopt;
    const std::uint32_t window = std::min(length, MAX_WINDOW_MS);
    // The sum is made in 64 bits and then capped, because a start near the top of the 32-bit range
    // would otherwise wrap to a small end.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{segment.start_ms} + window, UINT32_MAX);
    auto pcm = ::voiceprints::read_wav(wav, segment.start_ms, static_cast<std::uint32_t>(end), window);
    if (!pcm || pcm->size() < MIN_SAMPLES || detail::rms_fraction(*pcm) < detail::MIN_RMS) return std::nullopt;
    auto embedding = ::voiceprints::encode_pcm(model, *pcm);
    if (!embedding) return std::nullopt;
    return std::move(*embedding);
}

}  // namespace

std::vector<SegmentRef> segment_refs(std::span<const records::ChunkTranscript> chunks, bool mic_side) {
    std::vector<SegmentRef> refs;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        for (std::size_t t = 0; t < chunks[c].tracks.size(); ++t) {
            if (!on_side(chunks[c].tracks[t].track, mic_side)) continue;
            for (std::size_t s = 0; s < chunks[c].tracks[t].segments.size(); ++s) refs.push_back({c, t, s});
        }
    return refs;
}

SegmentEmbeddings segment_embeddings(const onnxrt::Session& model, std::span<const records::ChunkTranscript> chunks,
                                     std::span<const records::ChunkManifest> manifest_chunks, const fs::path& session_dir,
                                     bool mic_side) {
    SegmentEmbeddings out;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const auto* entry = detail::manifest_chunk(manifest_chunks, chunks[c].chunk_index);
        const auto wav = entry ? detail::side_wav(*entry, session_dir, mic_side) : std::nullopt;
        for (std::size_t t = 0; t < chunks[c].tracks.size(); ++t) {
            const auto& track = chunks[c].tracks[t];
            if (!on_side(track.track, mic_side)) continue;
            for (std::size_t s = 0; s < track.segments.size(); ++s) {
                // The ref is stored before any audio check, so segments without an embedding still
                // hold their position.
                out.refs.push_back({c, t, s});
                if (!wav) continue;
                if (auto e = embed_segment(model, *wav, track.segments[s]))
                    out.embeddings.push_back({out.refs.size() - 1, std::move(*e)});
            }
        }
    }
    return out;
}

std::vector<SamplePick> pick_sample_segments(std::span<const SampleCandidate> candidates, std::uint32_t budget_ms) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Length counts only up to the window cap: 12000 ms at weight 0.5 scores 8000 * 0.5 = 4000 and
    // loses to 5000 ms at weight 1.
    auto key = [&](std::size_t i) {
        return static_cast<float>(std::min(candidates[i].duration_ms, MAX_WINDOW_MS)) * candidates[i].weight;
    };
    // Largest key first; equal or unordered keys (NaN) keep index order. An insertion sort stays
    // well-defined when NaN makes the comparison inconsistent, which the library sorts do not promise.
    for (std::size_t i = 1; i < order.size(); ++i)
        for (std::size_t j = i; j > 0 && key(order[j]) > key(order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    std::vector<SamplePick> picks;
    std::uint32_t total = 0;
    for (std::size_t i : order) {
        if (total >= budget_ms) break;
        // The loop has just checked that total is below the budget, so the subtraction cannot
        // wrap. With a budget of 5000, picks of 3000 and 4000 ms become 3000 and 2000.
        const std::uint32_t d = std::min({budget_ms - total, candidates[i].duration_ms, MAX_WINDOW_MS});
        // A remainder this short is skipped, not ended on, so the picks may total slightly less
        // than the budget.
        if (d < MIN_PICK_MS) continue;
        picks.push_back({i, d});
        total += d;
    }
    // Picks were made by score; callers get them back in candidate order.
    std::sort(picks.begin(), picks.end(), [](const SamplePick& a, const SamplePick& b) { return a.index < b.index; });
    return picks;
}

}  // namespace app_core::commands::voiceprints
