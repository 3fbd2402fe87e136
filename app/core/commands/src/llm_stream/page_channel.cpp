#include "app_core/commands/llm_stream/page_channel.hpp"

#include <fmt/format.h>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::llm_stream {

bool PageChannel::send(std::string_view json_string) {
    if (closed_ || !sender_) return false;
    // The piece is already JSON text; it is placed as it is.
    const auto frame = fmt::format(R"({{"index":{},"message":{}}})", next_++, json_string);
    return sender_(id_, frame);
}

void PageChannel::close() {
    if (closed_) return;
    closed_ = true;
    if (sender_) (void)sender_(id_, fmt::format(R"({{"end":{}}})", next_));
}

std::expected<std::optional<std::uint64_t>, nlohmann::json> channel_arg(std::string_view command, const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("onToken");
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0) return arg_error(command, "onToken", "expected a channel id, a whole number");
    return it->get<std::uint64_t>();
}

}  // namespace app_core::commands::llm_stream
