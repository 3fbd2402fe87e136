#pragma once
// The text calls of the question answering and the in-meeting chat: which provider, endpoint,
// model and key a call uses and the one-shot completion (what a call carries is `llm`'s, text_call.hpp).
// Nothing is cached: every call resolves afresh.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/llm/text_call.hpp"
#include "providers_http/stop_token.hpp"

namespace app_core::commands::llm_text {

using error::AppError;
using records::ProviderKind;

using llm::build_messages;
using llm::NO_ANSWER;
using llm::parse_chat_reply;
using llm::PromptMessage;
using llm::ResolvedTextProvider;

// resolve_provider, then for every kind but the gateway the effective configuration; groq, openai
// and anthropic without any key fail with "{} API key not set in the vault — open Settings → Providers".
std::expected<ResolvedTextProvider, AppError> resolve_text_provider(const state::AppState& app, state::VaultState& vault,
                                                                    std::optional<ProviderKind> kind, std::string_view feature_label);

// One non-streamed call: the Anthropic messages API, or for every other kind the chat exchange asked
// without streaming; blocks for the whole exchange, 429 answers waited out. `label` names the
// feature in failures.
std::expected<std::string, AppError> chat_complete(const ResolvedTextProvider& provider, std::string_view system,
                                                   const std::vector<PromptMessage>& messages, std::string_view label,
                                                   std::uint32_t max_tokens, providers_http::StopToken stop = {});

// The first block of type "text" of `content`: its text when a string, else "(no answer)".
std::string parse_anthropic_text(const nlohmann::json& reply);

// The directory with the file name appended; `name` is a plain file name chosen by the caller.
std::filesystem::path join_session_path(const std::filesystem::path& session_dir, std::string name);

}  // namespace app_core::commands::llm_text
