#pragma once
// The caller's own channel for a streamed answer: each piece goes, numbered from 0, to the page (and
// window) that asked, never to every window; closing sends the count so the page knows the stream is
// whole before the command answers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app_core/commands/llm_stream/stream.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::llm_stream {

// Delivers one frame of channel ID to the caller; false when it could not be delivered.
using ChannelSender = std::function<bool(std::uint64_t id, std::string_view frame_json)>;

class PageChannel final : public TokenChannel {
public:
    PageChannel(std::uint64_t id, ChannelSender sender) : id_(id), sender_(std::move(sender)) {}
    ~PageChannel() override { close(); }
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // {"index":I,"message":M}; M is the piece's JSON string.
    bool send(std::string_view json_string) override;
    // {"end":COUNT}, once; later sends are dropped.
    void close();

private:
    std::uint64_t id_;
    ChannelSender sender_;
    std::uint64_t next_ = 0;
    bool closed_ = false;
};

// The `onToken` argument: the page's channel id, a whole number.
struct ChannelId {
    std::uint64_t id = 0;
};
inline constexpr std::string_view NOT_A_CHANNEL_ID = "expected a channel id, a whole number";

}  // namespace app_core::commands::llm_stream

template <>
struct jsonrec::Codec<app_core::commands::llm_stream::ChannelId> {
    template <class In>
    static void read(In& in, app_core::commands::llm_stream::ChannelId& out) {
        if (in.peek() != Kind::Number) fail(std::string(app_core::commands::llm_stream::NOT_A_CHANNEL_ID));
        const Number n = in.read_number();
        if (n.type == Number::Type::U64) out.id = n.u;
        else if (n.type == Number::Type::I64 && n.i >= 0) out.id = static_cast<std::uint64_t>(n.i);
        else fail(std::string(app_core::commands::llm_stream::NOT_A_CHANNEL_ID));
    }
    template <class Scope>
    static nlohmann::ordered_json shape(Scope&) {
        return {{"type", "number"}};
    }
};
