#pragma once
// A private sound server for the capture benchmarks: the default output "speakers" plays 440 Hz and the
// microphone "vmic" plays 1000 Hz, each for `seconds`.
#include <expected>
#include <memory>
#include <string>

#include "testing/pulse_harness.hpp"

namespace bench_support {

inline std::expected<std::unique_ptr<testing_support::PulseHarness>, std::string> tone_server(double seconds) {
    auto started = testing_support::PulseHarness::start();
    if (!started) return std::unexpected(started.error());
    auto& h = **started;
    auto system_tone = h.make_tone_wav("speakers.wav", 440.0, seconds);
    auto mic_tone = h.make_tone_wav("mic.wav", 1000.0, seconds);
    if (!system_tone || !mic_tone || !h.load_null_sink("speakers", "Speakers") || !h.set_default_sink("speakers") ||
        !h.play_into_sink("speakers", *system_tone) || !h.load_virtual_mic("vmic", "Virtual Mic", *mic_tone))
        return std::unexpected(std::string("sound server set-up"));
    return started;
}

}  // namespace bench_support
