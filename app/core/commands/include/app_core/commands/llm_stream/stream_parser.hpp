#pragma once
// The reader of a streamed chat answer: bytes as they come off the network, cut anywhere, become
// "data:" lines and then events. A character cut between two chunks waits for its remaining bytes;
// broken sequences become U+FFFD; a line split over chunks is parsed once, when it completes, and
// every byte is looked at once however many chunks the line takes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::commands::llm_stream {

struct StreamEvent {
    enum class Kind { Token, Done, Error, Skip };
    Kind kind = Kind::Skip;
    std::string text;  // Token: the fragment; Error: the message
    bool operator==(const StreamEvent&) const = default;
};

// The longest event line taken: a streamed delta is a few hundred bytes, so a line past this is no
// chat answer, and waiting for its end would only fill memory.
inline constexpr std::size_t MAX_EVENT_LINE_BYTES = std::size_t{1} << 20;
inline constexpr std::string_view LINE_TOO_LONG = "stream read: an event line is larger than 1 MiB";

// One data payload: "[DONE]", an error object, or a first choice's non-empty delta content.
StreamEvent parse_stream_event(std::string_view payload);

class StreamParser {
public:
    // `secrets` (the request's keys) are masked in every line before it is read, so that no event
    // text carries one.
    explicit StreamParser(std::vector<std::string> secrets = {}) : secrets_(std::move(secrets)) {}

    // Returns false to stop: the rest of the chunk is left unread.
    using EventHandler = std::function<bool(const StreamEvent&)>;

    // Hands the event of every data line the chunk completes to `on_event`, in order (Skip
    // events are not handed on); false when the handler stopped. A line longer than
    // MAX_EVENT_LINE_BYTES ends the stream: an Error event with LINE_TOO_LONG, then false.
    bool feed(std::string_view chunk, const EventHandler& on_event);

private:
    std::vector<std::string> secrets_;
    std::string pending_;  // the first bytes of a character cut at the end of the last chunk
    std::string lines_;    // decoded text not yet split into lines
    std::size_t scanned_ = 0;  // how much of lines_ is known to hold no line feed
};

}  // namespace app_core::commands::llm_stream
