/*
 * Joins a chat backend to the summary engine for two kinds of provider. The two factories build a
 * backend and wrap it in a client that owns it; summarize() then passes that backend, a provider
 * name, the model and an instruction text to summarize_structured. The clients differ in the
 * instruction and in whether the provider name is stored or fixed.
 */
#include "summarize/structured_chat.hpp"

#include "backends.hpp"
#include "summarize/engine.hpp"

namespace summarize::chat {

ProviderChat::ProviderChat(std::string model, std::unique_ptr<ChatBackend> backend, std::string provider_name)
    : model_(std::move(model)), backend_(std::move(backend)), provider_name_(std::move(provider_name)) {}

// The caller supplies the time stamp; no clock is read here.
std::expected<records::SessionSummary, ChatError> ProviderChat::summarize(const SummaryInputs& inputs,
                                                                          std::uint64_t generated_at_unix_seconds) const {
    return summarize_structured(*backend_, provider_name_, model_, inputs, generated_at_unix_seconds, OPENAI_INSTRUCTION);
}

AnthropicChat::AnthropicChat(std::unique_ptr<ChatBackend> backend, std::string model) : backend_(std::move(backend)), model_(std::move(model)) {}

std::expected<records::SessionSummary, ChatError> AnthropicChat::summarize(const SummaryInputs& inputs,
                                                                           std::uint64_t generated_at_unix_seconds) const {
    return summarize_structured(*backend_, "anthropic", model_, inputs, generated_at_unix_seconds, ANTHROPIC_INSTRUCTION);
}

std::unique_ptr<ProviderChat> new_openai_client(std::string provider_name, std::string base_url, std::optional<std::string> api_key,
                                                std::string model, providers_http::StopToken stop) {
    // Must be worked out before provider_name is moved away below. The match is exact, so other
    // names get the plain JSON object format.
    const bool json_schema_output = provider_name == "lm_studio";
    // The model is copied here because the client needs it too; the move comes in the next
    // statement.
    auto backend = detail::make_openai_backend(std::move(base_url), model, std::move(api_key), json_schema_output, std::move(stop));
    return std::make_unique<ProviderChat>(std::move(model), std::move(backend), std::move(provider_name));
}

std::unique_ptr<AnthropicChat> new_anthropic_client(std::string api_key, std::string base_url, std::string model,
                                                    providers_http::StopToken stop) {
    // The backend takes the URL before the key, the reverse of this function's parameters. Both
    // are strings, so the compiler would accept a swap.
    auto backend = detail::make_anthropic_backend(std::move(base_url), std::move(api_key), model, std::move(stop));
    return std::make_unique<AnthropicChat>(std::move(backend), std::move(model));
}

}  // namespace summarize::chat
