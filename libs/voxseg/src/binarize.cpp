/*
 * Turns each activation column into 0.0/1.0 on its own: thresholding with two levels, then
 * dropping short runs, filling short gaps and padding what remains. The steps share one mask and
 * each works on the result of the one before, so their order changes the output.
 */
#include "voxseg/binarize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voxseg::binarize {
namespace {

// Calls f(begin, end) for every maximal run of `value` in the mask.
template <typename F>
void runs(const std::vector<bool>& mask, bool value, F f) {
    std::size_t i = 0;
    while (i < mask.size()) {
        if (mask[i] != value) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < mask.size() && mask[j] == value) ++j;
        f(i, j);
        i = j;
    }
}

}  // namespace

Array2 binarize(const Array2& a, const RunOptions& o) {
    const std::size_t t = a.rows;
    Array2 out(a.rows, a.cols);
    for (std::size_t k = 0; k < a.cols; ++k) {
        std::vector<bool> mask(t, false);
        bool active = false;
        for (std::size_t i = 0; i < t; ++i) {
            const float v = a.at(i, k);
            // A NaN frame keeps the state of the frame before it. With onset 0.5 and offset 0.3,
            // scores 0.6, 0.4, 0.2 give on, on, off.
            if (!std::isnan(v)) {
                if (!active && v >= o.onset)
                    active = true;
                else if (active && v < o.offset)
                    active = false;
            }
            mask[i] = active;
        }
        // Runs before gap filling: with both minimums 2, 1101011 becomes 1100011 and the gap of 3
        // stays, whereas filling first would join everything.
        if (o.min_on_frames > 0)
            runs(mask, true, [&](std::size_t b, std::size_t e) {
                if (e - b < o.min_on_frames) std::fill(mask.begin() + static_cast<std::ptrdiff_t>(b), mask.begin() + static_cast<std::ptrdiff_t>(e), false);
            });
        if (o.min_off_frames > 0) {
            std::vector<std::pair<std::size_t, std::size_t>> gaps;
            runs(mask, false, [&](std::size_t b, std::size_t e) {
                // Silence touching either end of the recording is not a gap between runs, so it
                // stays however short.
                if (e - b < o.min_off_frames && b != 0 && e != t) gaps.emplace_back(b, e);
            });
            for (auto [b, e] : gaps) std::fill(mask.begin() + static_cast<std::ptrdiff_t>(b), mask.begin() + static_cast<std::ptrdiff_t>(e), true);
        }
        if (o.pad_onset_frames > 0 || o.pad_offset_frames > 0) {
            // Runs are collected before any is padded; otherwise the scan would meet freshly
            // padded frames and pad those again.
            std::vector<std::pair<std::size_t, std::size_t>> on;
            runs(mask, true, [&](std::size_t b, std::size_t e) { on.emplace_back(b, e); });
            for (auto [b, e] : on) {
                const std::size_t from = b > o.pad_onset_frames ? b - o.pad_onset_frames : 0;
                // Capping the padding at t first keeps e + padding from wrapping for huge
                // settings.
                const std::size_t to = std::min<std::size_t>(t, e + std::min<std::size_t>(o.pad_offset_frames, t));
                std::fill(mask.begin() + static_cast<std::ptrdiff_t>(from), mask.begin() + static_cast<std::ptrdiff_t>(to), true);
            }
        }
        for (std::size_t i = 0; i < t; ++i) out.at(i, k) = mask[i] ? 1.0f : 0.0f;
    }
    return out;
}

}  // namespace voxseg::binarize
