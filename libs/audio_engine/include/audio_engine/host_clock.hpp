#pragma once
// Host time stamps of audio: nanoseconds on CLOCK_MONOTONIC. Microphone and system stamps, and the
// WAV writer's start stamp, all come from this clock so they can be compared.
#include <cstdint>
#include <functional>

namespace audio_engine {

// Nanoseconds since an arbitrary fixed point; 0 when the clock cannot be read.
std::uint64_t host_clock_ns();

// A source of host-clock readings; tests substitute a manual clock.
using HostClock = std::function<std::uint64_t()>;

}  // namespace audio_engine
