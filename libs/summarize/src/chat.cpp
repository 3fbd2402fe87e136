/*
 * Chooses and builds the backend that will carry a chat request, and holds two helpers for request
 * bodies. One puts a schema into the system prompt as text, the other serializes JSON and hands
 * back encoding errors as values.
 */
#include "backends.hpp"

namespace summarize::chat {

// An OpenAI-compatible server may run without a key, so an absent one is passed on. The other
// branch fails without a key before building anything, and does not use json_schema_output.
std::expected<std::unique_ptr<ChatBackend>, ChatError> new_chat_backend(bool openai_compatible, std::optional<std::string> api_key,
                                                                        std::string base_url, std::string model, bool json_schema_output,
                                                                        providers_http::StopToken stop) {
    if (openai_compatible)
        return detail::make_openai_backend(std::move(base_url), std::move(model), std::move(api_key), json_schema_output, std::move(stop));
    if (!api_key) return std::unexpected(ChatError::missing_env("ANTHROPIC_API_KEY"));
    return detail::make_anthropic_backend(std::move(base_url), std::move(*api_key), std::move(model), std::move(stop));
}

std::unique_ptr<ChatBackend> new_gateway_backend(GatewayCredentials credentials, std::string feature_label, providers_http::StopToken stop) {
    return detail::make_gateway_backend(std::move(credentials), std::move(feature_label), std::move(stop));
}

std::string system_with_schema(std::string_view system, const nlohmann::json& schema) {
    std::string out(system);
    out += "\n\n";
    out += SCHEMA_SENTENCE;
    out += '\n';
    // The schema comes from the program's own code; a broken text in it is shown replaced rather than lost.
    out += schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return out;
}

namespace detail {

// dump() throws on text that is not UTF-8. Catching it here lets callers handle it as an ordinary
// error, and bad bytes fail the request instead of being replaced as they are in
// system_with_schema.
std::expected<std::string, std::string> write_json(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace detail
}  // namespace summarize::chat
