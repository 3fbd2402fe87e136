#include "app_core/commands/llm_stream/page_channel.hpp"

#include <fmt/format.h>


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

}  // namespace app_core::commands::llm_stream
