#pragma once
// The decode window of one stream and the merge of each new hypothesis into a transcript that only
// grows: words two hypotheses agree on are committed, committed audio leaves the window, words repeated
// across a cut are dropped, and a window past its cap is committed without agreement.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers_local/streaming/timed_word.hpp"

namespace providers_local::streaming::window {

struct DecodeWindow {
    std::vector<float> samples;       // 16 kHz mono
    std::vector<TimedWord> prev;      // the previous hypothesis, window-relative
    std::size_t committed = 0;        // leading words of `prev` already committed
    std::int64_t start_ms = 0;        // stream time of the first sample
    std::optional<std::vector<std::string>> seam_tail;
    std::int64_t seam_horizon_ms = 0;
    std::int64_t window_cap_ms = 0;

    std::int64_t duration_ms() const { return static_cast<std::int64_t>(samples.size() * 1000 / 16000); }
};

// Both lists on the stream's timeline.
struct MergeOutcome {
    std::vector<TimedWord> committed;
    std::vector<TimedWord> interim;
};

// Drops `ms` of audio from the front (clamped to the window); any cut forgets the previous hypothesis.
void advance(DecodeWindow& window, std::int64_t ms);
MergeOutcome merge_hypothesis(DecodeWindow& window, const std::vector<TimedWord>& hypothesis);
// At the end of speech: commits every word of the hypothesis not committed yet, without waiting for
// agreement, and empties the window. A hypothesis with nothing new is merged as usual.
MergeOutcome flush_hypothesis(DecodeWindow& window, const std::vector<TimedWord>& hypothesis);

}  // namespace providers_local::streaming::window
