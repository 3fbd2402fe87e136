#pragma once
// Speaker turns from a frames x speakers activation matrix, and the joining of close turns.
#include <string>
#include <vector>

#include "voxseg/array.hpp"

namespace voxseg::segment {

inline constexpr double FRAME_STEP = 0.016875;
inline constexpr double FRAME_DURATION = 0.0619375;

struct SpeakerSegment {
    std::string speaker;  // "SPEAKER_" and the column, at least two digits
    double start = 0;
    double end = 0;
    bool operator==(const SpeakerSegment&) const = default;
};

// Runs above 0.5 per column, times at frame centres, sorted by start (stable: column, then time).
std::vector<SpeakerSegment> to_segments(const Array2& activations, double frame_step, double frame_duration);
// Joins a segment into the previous one of the same speaker when the gap is smaller than `gap`.
std::vector<SpeakerSegment> merge_segments(const std::vector<SpeakerSegment>& segments, double gap);

}  // namespace voxseg::segment
