#pragma once
// Provider resolution for the language-model features: the built-in defaults of each kind, the
// completion of a stored provider entry into what a request needs, the choice of provider for one
// feature, the chat backend built for it, the user-facing text of a failed request, and the model
// listing of the providers page. Keys come from the vault or the kind's environment variable and
// are never logged or put into an error text or answer.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "providers_http/stop_token.hpp"
#include "records/provider_config.hpp"
#include "summarize/chat.hpp"

namespace app_core::commands::llm {

struct ProviderDefaults {
    std::string model;
    std::string base_url;
    std::string key_variable;  // empty: the kind reads no environment variable
};
// groq, openai, anthropic, lm_studio, ollama (exact ids); none for any other id. lm_studio reads no
// environment variable: OPENAI_API_KEY belongs to OpenAI and is not sent to a local server.
std::optional<ProviderDefaults> default_provider_config(std::string_view provider_id);

}  // namespace app_core::commands::llm

namespace app_core::commands::llm {

using error::AppError;
using records::ProviderConfig;
using records::ProviderKind;

enum class KeySource { Vault, Environment, None };

struct EffectiveConfig {
    std::string base_url;  // normalised
    std::optional<std::string> api_key;
    std::string model;
    KeySource key_source = KeySource::None;
};

struct GatewayPart {
    // Present when the vault's tamsu_gateway entry holds both a base URL and a key.
    std::optional<summarize::chat::GatewayCredentials> credentials;
    std::string label;
};

struct ResolvedProvider {
    ProviderKind kind = ProviderKind::openai;
    std::optional<ProviderConfig> config;  // a copy of the vault's entry
    std::optional<GatewayPart> gateway;    // the gateway kind only
};

inline constexpr std::string_view GATEWAY_NOT_SET_UP = "Tamsu Cloud isn't set up — select it in Settings → Providers.";
inline constexpr std::string_view NO_PROVIDER = "No AI provider configured. Pick one in Settings → Providers.";

std::string_view kind_id(ProviderKind kind);
std::string_view key_source_name(KeySource source);  // "vault", "environment", "none"

// Stored key, then the environment variable; the override, stored or default base URL; the
// override, stored or default model. Config error for a kind without defaults (the gateway).
std::expected<EffectiveConfig, AppError> effective_config(ProviderKind kind, const std::optional<std::string>& model_override,
                                                          const std::optional<std::string>& base_override,
                                                          const std::optional<ProviderConfig>& stored);

// The kind given, else settings.json's default_summary_provider; the vault's entry copied under its lock.
std::expected<ResolvedProvider, AppError> resolve_provider(const state::AppState& app, state::VaultState& vault,
                                                           std::optional<ProviderKind> kind, std::string_view feature_label);

// The backend of the resolved provider; `model` replaces the configured model (chapters).
std::expected<std::unique_ptr<summarize::chat::ChatBackend>, AppError> build_chat_backend(const ResolvedProvider& resolved,
                                                                                           const std::optional<std::string>& model = std::nullopt,
                                                                                           providers_http::StopToken stop = {});

// Provider error with the text the user sees for a failed raw request.
AppError provider_failure_text(bool is_gateway, std::string_view label, const summarize::error::RequestFailure& failure);

// The list_provider_models command: the provider's model ids in byte order, listed with the key and
// base URL given (else the stored ones) on a thread of its own, and for the local servers checked
// against their chat endpoint. A stored key goes only to the stored (or default) base URL.
std::expected<std::vector<std::string>, AppError> list_provider_models(state::VaultState& vault, ProviderKind kind,
                                                                       const std::optional<std::string>& api_key,
                                                                       const std::optional<std::string>& base_url,
                                                                       providers_http::StopToken stop = {});

}  // namespace app_core::commands::llm
