/*
 * Rebuilds one activity timeline per global cluster from overlapping chunks, then decides which
 * clusters are on in each frame. The first step sums chunk activity on the common grid. The second
 * takes the highest-scoring clusters, as many as the frame's speaker count, and can favour those
 * already on in the previous frame.
 */
#include "voxseg/reconstruct.hpp"

#include <algorithm>
#include <cmath>

#include "total_order.hpp"

namespace voxseg::reconstruct {
namespace {

using detail::total_order_key;

}  // namespace

// The width is the larger of the cluster count and the highest speaker count. With labels 0 and 1
// but a count of 3, there are 3 columns and the last stays at zero. Negative labels match no
// cluster, and if no label is 0 or more, k is 0.
Array2 reconstruct(const Array3& seg, const Array2I& hard, std::span<const std::uint64_t> starts, std::uint64_t num_frames,
                   std::span<const std::uint64_t> speaker_count) {
    std::int32_t largest = -1;
    for (auto v : hard.data) largest = std::max(largest, v);
    const std::size_t k = static_cast<std::size_t>(largest + 1);
    std::uint64_t most = 0;
    for (auto c : speaker_count) most = std::max(most, c);
    const std::size_t cols = std::max<std::size_t>(k, static_cast<std::size_t>(most));
    Array2 out(static_cast<std::size_t>(num_frames), cols);
    const std::size_t chunks = std::min({seg.d0, starts.size(), hard.rows});
    for (std::size_t c = 0; c < chunks; ++c) {
        if (starts[c] >= num_frames) continue;  // also keeps start + frame from wrapping
        for (std::size_t g = 0; g < k; ++g) {
            bool any = false;
            for (std::size_t s = 0; s < hard.cols && s < seg.d2; ++s) any = any || hard.at(c, s) == static_cast<std::int32_t>(g);
            if (!any) continue;
            for (std::size_t f = 0; f < seg.d1; ++f) {
                const std::uint64_t frame = starts[c] + f;
                if (frame >= num_frames) break;
                // When several local speakers share a cluster, the chunk contributes only the
                // strongest, so a split speaker is not counted twice. Starting at 0 also ignores
                // negative values.
                float best = 0.0f;
                for (std::size_t s = 0; s < hard.cols && s < seg.d2; ++s) {
                    if (hard.at(c, s) != static_cast<std::int32_t>(g)) continue;
                    const float v = seg.at(c, f, s);
                    if (!std::isnan(v)) best = std::max(best, v);
                }
                out.at(static_cast<std::size_t>(frame), g) += best;
            }
        }
    }
    return out;
}

Array2 select_speakers(const Array2& a, std::span<const std::uint64_t> counts, std::optional<float> tolerance) {
    const std::size_t cols = a.cols;
    Array2 out(a.rows, cols);
    std::vector<std::size_t> order(cols);
    std::vector<bool> was(cols, false);
    for (std::size_t g = 0; g < a.rows; ++g) {
        const std::uint64_t c = g < counts.size() ? counts[g] : 0;
        std::vector<std::size_t> chosen;
        // All columns are taken here, which also keeps order.begin() + c within range in the other
        // branch.
        if (c >= cols) {
            for (std::size_t k = 0; k < cols; ++k) chosen.push_back(k);
        } else {
            for (std::size_t k = 0; k < cols; ++k) order[k] = k;
            const auto row = a.row(g);
            // Insertion sort: stable, and it only compares neighbours, so the tolerance rule (which is
            // not transitive) is applied exactly as pairwise ordering.
            const auto before = [&](std::size_t x, std::size_t y) {
                // Near-equal scores favour the cluster that was on in the previous frame, which
                // limits flicker. With tolerance 0.1, scores 0.80 and 0.75, a count of 1 and
                // column 1 on before, column 1 stays on.
                if (tolerance && std::fabs(row[x] - row[y]) < *tolerance) return was[x] && !was[y];
                return total_order_key(row[x]) > total_order_key(row[y]);
            };
            for (std::size_t i = 1; i < cols; ++i)
                for (std::size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
            chosen.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(c));
        }
        // Updated only after sorting, since the comparison reads the previous frame. A count of 0
        // clears the memory.
        std::fill(was.begin(), was.end(), false);
        for (auto k : chosen) out.at(g, k) = 1.0f, was[k] = true;
    }
    return out;
}

}  // namespace voxseg::reconstruct
