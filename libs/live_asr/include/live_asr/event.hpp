#pragma once
// What a live engine reports while it runs. Times count from the first sample the run received.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "records/transcript.hpp"

namespace live_asr {

struct LiveEvent {
    struct Interim {
        records::Segment segment;  // provisional; later events may revise it
    };
    struct Final {
        records::Segment segment;  // committed, never revised
    };
    struct PossibleMissedSpeech {
        std::uint32_t start_ms = 0;
        std::uint32_t end_ms = 0;
    };
    struct FallingBehind {};
    struct Error {
        std::string message;  // a problem the run survives
    };
    std::variant<Interim, Final, PossibleMissedSpeech, FallingBehind, Error> value;
};

// "Interim", "Final", "PossibleMissedSpeech", "FallingBehind" or "Error".
std::string_view variant_name(const LiveEvent& event);

}  // namespace live_asr
