#pragma once
// The summary's chat client for one provider kind: which kinds need a key, which never send one, and
// which client each kind gets. The key, base URL and model come from `effective_config`; nothing here
// logs, and a key never reaches an error text.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/commands/llm/providers.hpp"
#include "app_core/error.hpp"
#include "records/provider_config.hpp"
#include "summarize/chat.hpp"
#include "summarize/structured_chat.hpp"

namespace app_core::commands::llm {

// The model every gateway client reports, whatever is stored or asked for: the gateway picks its own.
inline constexpr std::string_view GATEWAY_MODEL = "tamsu";

// What the gateway backend is built from; present only once the gateway has been set up.
struct GatewayConnection {
    summarize::chat::GatewayCredentials credentials;
    std::string feature_label;
};

// The gateway connection of a provider resolved for a feature, when its vault entry is complete.
std::optional<GatewayConnection> gateway_connection(const ResolvedProvider& resolved);

// A built client with where its address and key came from (for tools that show the choice).
struct ProviderClient {
    std::unique_ptr<summarize::chat::StructuredChat> chat;
    std::string base_url;
    KeySource key = KeySource::None;  // the key the client sends
};

// `model` wins over the stored and default model; `base_url` is the vault entry's address. The model,
// base URL and entry are ignored for tamsu_gateway, whose client reports the model "tamsu"; the
// gateway connection is ignored for the other kinds. All failures are Config errors.
std::expected<ProviderClient, error::AppError> resolve_provider_client(records::ProviderKind kind, const std::optional<std::string>& model,
                                                                       const std::optional<std::string>& base_url,
                                                                       const std::optional<records::ProviderConfig>& stored,
                                                                       const std::optional<GatewayConnection>& gateway);

std::expected<std::unique_ptr<summarize::chat::StructuredChat>, error::AppError> resolve_provider(
    records::ProviderKind kind, const std::optional<std::string>& model, const std::optional<std::string>& base_url,
    const std::optional<records::ProviderConfig>& stored, const std::optional<GatewayConnection>& gateway);

}  // namespace app_core::commands::llm
