/*
 * Follows loudness across chunks to tell how long it has been quiet and whether speech has just
 * started after a quiet stretch. The search for a start runs first because it needs the quiet
 * count left by earlier chunks, which the backward scan then replaces.
 */
#include "providers_local/streaming/speech_end.hpp"

#include <cmath>

#include "providers_local/streaming/transcriber.hpp"

namespace providers_local::streaming::speech_end {
namespace {

bool loud(float v) { return std::fabs(v) >= transcriber::GATE_PEAK; }

}  // namespace

void SpeechEnd::observe(std::span<const float> samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (starting_) {
        since_start_samples_ += n;
    } else {
        std::int64_t quiet = quiet_samples_;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!loud(samples[i])) {
                ++quiet;
            } else if (quiet >= hangover_samples_) {
                starting_ = true;
                // Counts from the first loud sample: index 600 of 1600 gives 1000.
                since_start_samples_ = n - static_cast<std::int64_t>(i);
                break;
            } else {
                quiet = 0;
            }
        }
    }
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (loud(samples[i])) {
            heard_ = true;
            // Samples after the last loud one: index 1000 of 1600 gives 599.
            quiet_samples_ = n - 1 - static_cast<std::int64_t>(i);
            return;
        }
    }
    quiet_samples_ += n;
}

}  // namespace providers_local::streaming::speech_end
