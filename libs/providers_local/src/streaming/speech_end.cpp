#include "providers_local/streaming/speech_end.hpp"

#include <cmath>

#include "providers_local/streaming/transcriber.hpp"

namespace providers_local::streaming::speech_end {

void SpeechEnd::observe(std::span<const float> samples) {
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (std::fabs(samples[i]) >= transcriber::GATE_PEAK) {
            heard_ = true;
            quiet_samples_ = static_cast<std::int64_t>(samples.size() - 1 - i);
            return;
        }
    }
    quiet_samples_ += static_cast<std::int64_t>(samples.size());
}

}  // namespace providers_local::streaming::speech_end
