#pragma once
// What one text call of the language-model features carries: the provider it was resolved to, its
// messages in the `messages` array of a request, and the reading of an OpenAI-compatible reply. Both
// the one-shot calls (`llm_text`) and the streamed ones (`llm_stream`) use them.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/llm/providers.hpp"

namespace app_core::commands::llm {

struct ResolvedTextProvider {
    std::string base_url;  // normalised; empty for the gateway
    std::string model;     // empty for the gateway
    std::optional<std::string> api_key;
    ResolvedProvider resolved;  // for the gateway: its credentials, when set up
    ProviderKind kind = ProviderKind::openai;
};

struct PromptMessage {
    std::string role;  // "user" or "assistant"
    std::string content;
};

inline constexpr std::string_view NO_ANSWER = "(no answer)";

// With `system_first`, {"role":"system","content":system} leads; then one {role, content} per message.
nlohmann::json build_messages(std::string_view system, const std::vector<PromptMessage>& messages, bool system_first);

// choices[0].message.content when it is a string (also an empty one), else "(no answer)".
std::string parse_chat_reply(const nlohmann::json& reply);

}  // namespace app_core::commands::llm
