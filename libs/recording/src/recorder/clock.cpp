/*
 * Reads the system clock as whole Unix seconds, dropping the fraction and turning times before the
 * epoch into 0.
 */
#include "recording/recorder/clock.hpp"

#include <chrono>

namespace recording::recorder {

std::int64_t system_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace recording::recorder
