#pragma once
// The raw material of local diarization and speaker samples: the transcript segments of one side of
// the call, one voiceprint embedding per usable segment, and the best stretches within a budget.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "onnxrt/onnxrt.hpp"
#include "records/manifest_parts.hpp"
#include "records/transcript.hpp"

namespace app_core::commands::voiceprints {

// Positions of a segment: chunk in the transcript, track in the chunk, segment in the track.
struct SegmentRef {
    std::size_t chunk = 0, track = 0, segment = 0;
    bool operator==(const SegmentRef&) const = default;
};
struct SegmentEmbedding {
    std::size_t ref = 0;  // index into the references
    std::vector<float> embedding;
};
struct SegmentEmbeddings {
    std::vector<SegmentRef> refs;
    std::vector<SegmentEmbedding> embeddings;
};
struct SampleCandidate {
    float weight = 0;
    std::uint32_t duration_ms = 0;
};
struct SamplePick {
    std::size_t index = 0;
    std::uint32_t ms = 0;
    bool operator==(const SamplePick&) const = default;
};

// The mic side holds the mic and mic_aec tracks, the system side the system track.
std::vector<SegmentRef> segment_refs(std::span<const records::ChunkTranscript> chunks, bool mic_side);
// Every segment of the side gets a reference; only segments of at least 1200 ms whose first (at most)
// 8 s read from the chunk's WAV are loud enough and embed get an embedding.
SegmentEmbeddings segment_embeddings(const onnxrt::Session& model, std::span<const records::ChunkTranscript> chunks,
                                     std::span<const records::ChunkManifest> manifest_chunks,
                                     const std::filesystem::path& session_dir, bool mic_side);
// The longest weighted stretches (at most 8 s each, at least 200 ms) within the budget, in index order.
std::vector<SamplePick> pick_sample_segments(std::span<const SampleCandidate> candidates, std::uint32_t budget_ms);

}  // namespace app_core::commands::voiceprints
