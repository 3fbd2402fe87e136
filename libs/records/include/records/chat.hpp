#pragma once
// call-chat.json: the in-meeting conversation of a session.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct ChatMsg {
    std::string role;  // "user" or "assistant" as written; any text reads
    std::string content;
    uint64_t ts = 0;  // milliseconds since the Unix epoch
    std::optional<std::string> context;  // the transcript block sent with a user message

    bool operator==(const ChatMsg&) const = default;
    // Reads one message from text.
    static std::expected<ChatMsg, std::string> deserialize(std::string_view text);
};

struct CallChat {
    std::vector<ChatMsg> messages;
    uint32_t transcript_cursor_ms = 0;
    bool transcript_seeded = false;

    bool operator==(const CallChat&) const = default;
    static std::expected<CallChat, std::string> deserialize(std::string_view text);
    std::expected<std::string, std::string> to_json_pretty() const;
    // The form of command answers.
    std::expected<std::string, std::string> serialize_app() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::ChatMsg> {
    using T = records::ChatMsg;
    static constexpr std::string_view name = "struct ChatMsg";
    static constexpr auto fields = std::make_tuple(
        field("role", &T::role), field("content", &T::content), field("ts", &T::ts).with_default(),
        field("context", &T::context).with_default().omit_if(+[](const std::optional<std::string>& v) {
            return !v.has_value();
        }));
};

template <>
struct jsonrec::Record<records::CallChat> {
    using T = records::CallChat;
    static constexpr std::string_view name = "struct CallChat";
    static constexpr auto fields =
        std::make_tuple(field("messages", &T::messages),
                        field("transcript_cursor_ms", &T::transcript_cursor_ms).with_default(),
                        field("transcript_seeded", &T::transcript_seeded).with_default());
};
