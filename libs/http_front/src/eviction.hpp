#pragma once
// Which connection gives way when a new one arrives with every slot taken: the one that holds the
// least for the longest. A connection just accepted whose client has not been heard yet is spared for
// a moment, so that a flood of slow clients cannot close a good client's connection before its first
// bytes are read.
#include <chrono>
#include <compare>
#include <optional>

namespace http_front {

using Clock = std::chrono::steady_clock;

// A connection accepted this recently and not yet read from never gives way.
inline constexpr std::chrono::milliseconds kUnreadGrace{100};

// A connection as the choice sees it.
struct Holding {
    enum class Stage {
        Unread,    // accepted, nothing read from it yet
        Idle,      // between requests, after an answer
        Head,      // a request's head arriving
        Body,      // a request's body arriving
        Serving,   // a worker has the request
        Draining,  // refused, what the client still sends being read and dropped
    };
    Stage stage = Stage::Unread;
    // Unread: the accept. Idle: the last answer. Head: the request's first byte, however often more
    // came since. Body and Draining: the last bytes received.
    Clock::time_point since;
};

// The lesser gives way first: drained connections, then partial heads held longest, then idle ones
// (kept alive after an answer, or silent past the grace) quiet longest, then bodies quiet longest.
struct EvictionRank {
    int order = 0;
    Clock::time_point since;
    auto operator<=>(const EvictionRank&) const = default;
};

// Where H stands at NOW; none when it must not give way (being served, or unread within the grace).
std::optional<EvictionRank> eviction_rank(const Holding& h, Clock::time_point now);

}  // namespace http_front
