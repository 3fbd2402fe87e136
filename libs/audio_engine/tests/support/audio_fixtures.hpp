#pragma once
// Small fixtures shared by the engine's tests: a hand-driven host clock, a log recorder and frames.
#include <cstdint>

#include "audio_engine/frame.hpp"
#include "audio_engine/host_clock.hpp"
#include "testing/log_capture.hpp"

namespace audio_test {

// A host clock that moves only when told to. Starts well away from 0, which means "no stamp".
struct ManualClock {
    std::uint64_t now_ns = 5'000'000'000;
    audio_engine::HostClock fn() {
        return [this] { return now_ns; };
    }
    void advance_ns(std::uint64_t ns) { now_ns += ns; }
};

inline constexpr std::uint64_t kNsPerSample = 62'500;  // 1 s / 16000

using LogRecorder = testing_support::LogCapture;

// A frame whose every sample is `value`.
audio_engine::Frame filled_frame(std::int16_t value);

}  // namespace audio_test
