/*
 * Turns a provider kind and its settings into a chat client, together with the address it talks to
 * and where its key came from. The gateway takes its own path with its own credentials; the other
 * kinds go through effective_config and then a key rule for each kind. resolve_provider is the
 * short form for callers that need only the client.
 */
#include "app_core/commands/llm/provider_client.hpp"

#include <fmt/format.h>

namespace app_core::commands::llm {

using error::AppError;
using records::ProviderKind;

// Gives nothing both when the provider isn't the gateway and when the gateway has no credentials
// yet; resolve_provider_client reports either case as not set up.
std::optional<GatewayConnection> gateway_connection(const ResolvedProvider& resolved) {
    if (!resolved.gateway || !resolved.gateway->credentials) return std::nullopt;
    return GatewayConnection{*resolved.gateway->credentials, resolved.gateway->label};
}

std::expected<ProviderClient, AppError> resolve_provider_client(ProviderKind kind, const std::optional<std::string>& model,
                                                                const std::optional<std::string>& base_url,
                                                                const std::optional<records::ProviderConfig>& stored,
                                                                const std::optional<GatewayConnection>& gateway) {
    // The model, base_url and stored arguments are not used for the gateway: the model name is
    // fixed and the address comes from the credentials.
    if (kind == ProviderKind::tamsu_gateway) {
        if (!gateway) return std::unexpected(AppError::config(std::string(GATEWAY_NOT_SET_UP)));
        auto backend = summarize::chat::new_gateway_backend(gateway->credentials, gateway->feature_label);
        return ProviderClient{std::make_unique<summarize::chat::ProviderChat>(std::string(GATEWAY_MODEL), std::move(backend), "tamsu_gateway"),
                              gateway->credentials.base_url, KeySource::Vault};
    }

    auto config = effective_config(kind, model, base_url, stored);
    if (!config) return std::unexpected(config.error());
    const std::string id(kind_id(kind));
    switch (kind) {
        case ProviderKind::groq:
        case ProviderKind::openai:
        case ProviderKind::anthropic:
            // This check is also what allows the Anthropic branch below to dereference the key.
            if (!config->api_key)
                return std::unexpected(AppError::config(fmt::format("{} not set and no vault entry", commands::llm::default_provider_config(id)->key_variable)));
            break;
        case ProviderKind::ollama:
            // A local server: a stored key is never sent.
            config->api_key.reset();
            // The source is reset along with the key, so the result doesn't name a source for a
            // key that isn't used.
            config->key_source = KeySource::None;
            break;
        default: break;  // lm_studio: the stored key when there is one (effective_config reads no variable for it)
    }

    // The address is copied here, before the calls below move it out of config.
    ProviderClient out{nullptr, config->base_url, config->key_source};
    if (kind == ProviderKind::anthropic)
        out.chat = summarize::chat::new_anthropic_client(std::move(*config->api_key), std::move(config->base_url), std::move(config->model));
    else
        out.chat = summarize::chat::new_openai_client(id, std::move(config->base_url), std::move(config->api_key), std::move(config->model));
    return out;
}

std::expected<std::unique_ptr<summarize::chat::StructuredChat>, AppError> resolve_provider(
    ProviderKind kind, const std::optional<std::string>& model, const std::optional<std::string>& base_url,
    const std::optional<records::ProviderConfig>& stored, const std::optional<GatewayConnection>& gateway) {
    auto client = resolve_provider_client(kind, model, base_url, stored, gateway);
    if (!client) return std::unexpected(client.error());
    return std::move(client->chat);
}

}  // namespace app_core::commands::llm
