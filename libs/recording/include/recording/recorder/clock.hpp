#pragma once
// The wall clock of the session operations, injectable so chunk timing can be tested without waiting.
#include <cstdint>
#include <functional>

namespace recording::recorder {

// Whole Unix seconds; a reading before 1970 may be negative and is taken as 0 by every user.
using Clock = std::function<std::int64_t()>;

// The system's real-time clock, fractions dropped; 0 before 1970.
std::int64_t system_unix_seconds();

// A reading with the before-1970 rule applied.
inline std::int64_t unix_seconds_from(const Clock& clock) {
    const std::int64_t now = clock ? clock() : system_unix_seconds();
    return now < 0 ? 0 : now;
}

}  // namespace recording::recorder
