#pragma once
#include <cstdint>
#include <string>

namespace providers_local::streaming {

// One recognised word, in milliseconds (window-, file- or stream-relative as the producer says).
struct TimedWord {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool operator==(const TimedWord&) const = default;
};

}  // namespace providers_local::streaming
