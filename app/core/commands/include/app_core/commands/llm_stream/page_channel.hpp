#pragma once
// The caller's own channel for a streamed answer: each piece goes, numbered from 0, to the page (and
// window) that asked, never to every window; closing sends the count so the page knows the stream is
// whole before the command answers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "app_core/commands/llm_stream/stream.hpp"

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

// The `onToken` argument: none when absent or null, else the channel id; the argument error of
// COMMAND when it is not a whole number.
std::expected<std::optional<std::uint64_t>, nlohmann::json> channel_arg(std::string_view command, const nlohmann::json& args);

}  // namespace app_core::commands::llm_stream
