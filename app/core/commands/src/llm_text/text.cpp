/*
 * Works out the address, model and key for a text provider, and gets one whole chat reply from it.
 * resolve_text_provider comes first and its result is what chat_complete takes. Anthropic requests
 * are built, sent and decoded here, while the other kinds go on to llm_stream::complete_chat.
 */
#include "app_core/commands/llm_text/text.hpp"

#include <fmt/format.h>

#include "app_core/commands/llm_stream/stream.hpp"
#include "providers_http/endpoints.hpp"
#include "providers_http/http.hpp"
#include "summarize/chat.hpp"
#include "summarize/http.hpp"

namespace app_core::commands::llm_text {
namespace {

// Shared by the check at resolving and the one just before the call, so the user reads the same
// text either way.
AppError missing_key(ProviderKind kind) {
    return AppError::config(fmt::format("{} API key not set in the vault — open Settings → Providers", llm::kind_id(kind)));
}

}  // namespace

std::expected<ResolvedTextProvider, AppError> resolve_text_provider(const state::AppState& app, state::VaultState& vault,
                                                                    std::optional<ProviderKind> kind, std::string_view feature_label) {
    auto resolved = llm::resolve_provider(app, vault, kind, feature_label);
    if (!resolved) return std::unexpected(resolved.error());
    // Copied out now, because *resolved is moved into the result below.
    const ProviderKind chosen = resolved->kind;
    // The gateway skips effective_config: its address and model stay empty and it has no key, so
    // code that handles this kind must work from the resolved provider instead.
    if (chosen == ProviderKind::tamsu_gateway) return ResolvedTextProvider{{}, {}, std::nullopt, std::move(*resolved), chosen};

    auto config = llm::effective_config(chosen, std::nullopt, std::nullopt, resolved->config);
    if (!config) return std::unexpected(config.error());
    // Other kinds pass without a key, so api_key can be empty in a successful result.
    const bool needs_key = chosen == ProviderKind::groq || chosen == ProviderKind::openai || chosen == ProviderKind::anthropic;
    if (needs_key && !config->api_key) return std::unexpected(missing_key(chosen));
    return ResolvedTextProvider{std::move(config->base_url), std::move(config->model), std::move(config->api_key), std::move(*resolved), chosen};
}

std::expected<std::string, AppError> chat_complete(const ResolvedTextProvider& provider, std::string_view system,
                                                   const std::vector<PromptMessage>& messages, std::string_view label,
                                                   std::uint32_t max_tokens, providers_http::StopToken stop) {
    if (provider.kind != ProviderKind::anthropic)
        return llm_stream::complete_chat(system, messages, label, provider, max_tokens, std::move(stop));
    // The request below dereferences the key, so this is checked again for a provider that did not
    // come through resolve_text_provider.
    if (!provider.api_key) return std::unexpected(missing_key(provider.kind));

    nlohmann::json body;
    body["max_tokens"] = max_tokens;
    body["messages"] = build_messages(system, messages, false);
    body["model"] = provider.model;
    // The Messages API takes the system text as a top-level field beside the message list.
    body["system"] = std::string(system);
    // Texts from the interface are UTF-8; anything else is sent with its broken bytes replaced.
    const std::string bytes = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const providers_http::HttpClient client({providers_http::TEXT_CALL_LIMIT, std::move(stop)});
    // A callable, so that send_with_retry can ask for a fresh request for each try. The body is
    // serialized once outside and copied into each request.
    auto build = [&]() -> std::expected<providers_http::Request, std::string> {
        return providers_http::Request{"POST",
                                       providers_http::join_url(provider.base_url, "messages"),
                                       {{"Content-Type", "application/json"},
                                        {"x-api-key", *provider.api_key, true},
                                        {"anthropic-version", std::string(summarize::chat::ANTHROPIC_VERSION)}},
                                       bytes};
    };
    auto response = summarize::http::send_with_retry(label, client, build);
    if (!response) return std::unexpected(llm::provider_failure_text(false, label, response.error()));
    nlohmann::json reply;
    // The parser throws on malformed JSON, while callers expect failures in the returned value.
    try {
        reply = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(AppError::config(fmt::format("anthropic decode: {}", e.what())));
    }
    return parse_anthropic_text(reply);
}

// The first text block decides. A thinking block followed by a text block "Hi" gives "Hi"; an
// empty list, or a first text block without a string, gives NO_ANSWER. That is an ordinary reply
// to the caller, not an error.
std::string parse_anthropic_text(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::string(NO_ANSWER);
    auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) return std::string(NO_ANSWER);
    for (const auto& block : *content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        // The string check must stand before get_ref, which throws on another type.
        if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
        auto text = block.find("text");
        return text != block.end() && text->is_string() ? text->get<std::string>() : std::string(NO_ANSWER);
    }
    return std::string(NO_ANSWER);
}

// The name should be relative: with operator/, an absolute one replaces session_dir.
std::filesystem::path join_session_path(const std::filesystem::path& session_dir, std::string name) { return session_dir / std::move(name); }

}  // namespace app_core::commands::llm_text
