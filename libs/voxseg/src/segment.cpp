/*
 * Converts per-frame speaker activity into time segments and joins close ones. Each column is
 * scanned for runs, the runs are sorted by start time, and merging then works on neighbours in
 * that sorted list.
 */
#include "voxseg/segment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "total_order.hpp"

namespace voxseg::segment {
namespace {

using detail::total_order_key;

}  // namespace

std::vector<SpeakerSegment> to_segments(const Array2& a, double frame_step, double frame_duration) {
    std::vector<SpeakerSegment> out;
    if (a.rows == 0) return out;
    for (std::size_t k = 0; k < a.cols; ++k) {
        const std::string label = fmt::format("SPEAKER_{:02}", k);
        bool on = false;
        double start = 0;
        const auto time = [&](std::size_t i) { return static_cast<double>(i) * frame_step + frame_duration * 0.5; };
        for (std::size_t i = 0; i < a.rows; ++i) {
            const float v = a.at(i, k);
            if (!on && v > 0.5f) {
                on = true;
                // Times are frame centres. A value of exactly 0.5 changes nothing, in either
                // state.
                start = time(i);
            } else if (on && v < 0.5f) {
                out.push_back({label, start, time(i)});
                on = false;
            }
        }
        if (on) out.push_back({label, start, time(a.rows - 1)});
    }
    std::stable_sort(out.begin(), out.end(), [](const SpeakerSegment& x, const SpeakerSegment& y) {
        return total_order_key(x.start) < total_order_key(y.start);
    });
    return out;
}

// Compares only with the last output segment, so another speaker's segment in between blocks a
// merge. With gap 0.5, 1.0-2.0 and 2.3-3.0 become 1.0-3.0; with gap 0, touching segments stay
// apart.
std::vector<SpeakerSegment> merge_segments(const std::vector<SpeakerSegment>& segments, double gap) {
    std::vector<SpeakerSegment> out;
    for (const auto& s : segments) {
        if (!out.empty() && s.speaker == out.back().speaker && gap > s.start - out.back().end)
            out.back().end = s.end;
        else
            out.push_back(s);
    }
    return out;
}

}  // namespace voxseg::segment
