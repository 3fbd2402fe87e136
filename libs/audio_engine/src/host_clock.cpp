/*
 * Reads the monotonic clock as nanoseconds, with 0 standing for a reading that failed.
 */
#include "audio_engine/host_clock.hpp"

#include <time.h>

namespace audio_engine {

std::uint64_t host_clock_ns() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace audio_engine
