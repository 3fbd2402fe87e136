/*
 * Converts between prompts and the OpenAI-style chat format: one function builds the messages
 * array, the other takes the answer text out of a reply.
 */
#include "app_core/commands/llm/text_call.hpp"

namespace app_core::commands::llm {

// With system_first false the system text is left out entirely, so the caller has to send it some
// other way.
nlohmann::json build_messages(std::string_view system, const std::vector<PromptMessage>& messages, bool system_first) {
    auto out = nlohmann::json::array();
    if (system_first) out.push_back({{"role", "system"}, {"content", std::string(system)}});
    for (const auto& m : messages) out.push_back({{"role", m.role}, {"content", m.content}});
    return out;
}

// Follows choices[0].message.content and gives NO_ANSWER at the first step that is missing or has
// the wrong type. An empty content string is returned as it is.
std::string parse_chat_reply(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::string(NO_ANSWER);
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return std::string(NO_ANSWER);
    const auto& first = (*choices)[0];
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::string(NO_ANSWER);
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::string(NO_ANSWER);
    return content->get<std::string>();
}

}  // namespace app_core::commands::llm
