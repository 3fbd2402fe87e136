#include <fmt/format.h>

#include "summarize/chat.hpp"

namespace summarize::chat {
namespace {

std::expected<nlohmann::json, ChatError> parse_body(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ChatError::http(fmt::format("error decoding response body: {}", e.what())));
    }
}

}  // namespace

std::expected<nlohmann::json, ChatError> read_openai_reply(std::string_view body) {
    auto doc = parse_body(body);
    if (!doc) return doc;
    const nlohmann::json* content = nullptr;
    if (doc->is_object()) {
        auto choices = doc->find("choices");
        if (choices != doc->end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            const auto& first = choices->front();
            auto message = first.find("message");
            if (message != first.end() && message->is_object()) {
                auto c = message->find("content");
                if (c != message->end() && c->is_string()) content = &*c;
            }
        }
    }
    if (!content) return std::unexpected(ChatError::parse("no choices[0].message.content"));
    try {
        return nlohmann::json::parse(content->get_ref<const std::string&>());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ChatError::parse(fmt::format("content json: {}", e.what())));
    }
}

std::expected<nlohmann::json, ChatError> read_anthropic_reply(std::string_view body) {
    auto doc = parse_body(body);
    if (!doc) return doc;
    if (doc->is_object()) {
        auto content = doc->find("content");
        if (content != doc->end() && content->is_array()) {
            for (const auto& block : *content) {
                if (!block.is_object()) continue;
                auto type = block.find("type");
                if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_use") continue;
                auto input = block.find("input");
                if (input == block.end()) break;
                return *input;
            }
        }
    }
    return std::unexpected(ChatError::parse("no tool_use block in response"));
}

}  // namespace summarize::chat
