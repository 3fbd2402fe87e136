#pragma once
// The reader of a streamed chat answer: bytes as they come off the network, cut anywhere, become
// "data:" lines and then events. A character cut between two chunks waits for its remaining bytes;
// broken sequences become U+FFFD; a line split over chunks is parsed once, when it completes.
#include <functional>
#include <string>
#include <string_view>

namespace app_core::commands::llm_stream {

struct StreamEvent {
    enum class Kind { Token, Done, Error, Skip };
    Kind kind = Kind::Skip;
    std::string text;  // Token: the fragment; Error: the message
    bool operator==(const StreamEvent&) const = default;
};

// One data payload: "[DONE]", an error object, or a first choice's non-empty delta content.
StreamEvent parse_stream_event(std::string_view payload);

class StreamParser {
public:
    // Returns false to stop: the rest of the chunk is left unread.
    using EventHandler = std::function<bool(const StreamEvent&)>;

    // Hands the event of every data line the chunk completes to `on_event`, in order (Skip
    // events are not handed on); false when the handler stopped.
    bool feed(std::string_view chunk, const EventHandler& on_event);

private:
    std::string pending_;  // the first bytes of a character cut at the end of the last chunk
    std::string lines_;    // decoded text not yet split into lines
};

}  // namespace app_core::commands::llm_stream
