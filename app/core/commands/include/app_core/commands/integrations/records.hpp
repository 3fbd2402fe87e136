#pragma once
// The user's webhook destinations, held only in the vault's decrypted keys. Every operation takes the
// key lock just for its look-up or change and releases it before the vault is re-sealed; answers are
// views that never carry a bearer token or a header value.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_state.hpp"
#include "jsonrec/codec.hpp"
#include "records/answers.hpp"
#include "records/integration.hpp"
#include "records/ipc_requests.hpp"

namespace app_core::commands::integrations {

using error::AppError;

inline constexpr std::string_view LOG_TARGET = "app_core::commands::integrations";
inline constexpr std::string_view URL_RULE_MESSAGE =
    "webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)";

// `req` of upsert_integration: no id creates, an id updates.
struct UpsertIntegration {
    std::optional<std::string> id;
    std::string name;
    bool enabled = true;
    std::string webhook_url;
    records::WebhookAuthInput auth;
    records::PayloadSelection payloads;
};

// Whether a trimmed URL may be a destination: https anywhere, plain http only to localhost or 127.0.0.1
// (the host as a URL parser reads it, so user information in front of another host does not pass).
bool webhook_url_allowed(std::string_view url);

// The authentication to store for an input, given what the changed integration holds (none on create).
std::expected<records::WebhookAuth, AppError> resolve_auth(const records::WebhookAuthInput& input,
                                                           const std::optional<records::WebhookAuth>& stored);

std::expected<std::vector<records::IntegrationView>, AppError> list_integrations(state::VaultState& vault);
std::expected<records::IntegrationView, AppError> upsert_integration(state::AppState& app, state::VaultState& vault,
                                                                     const UpsertIntegration& req);
std::expected<void, AppError> delete_integration(state::AppState& app, state::VaultState& vault, std::string_view id);
// A copy of the stored integration, taken under the key lock.
std::expected<records::Integration, AppError> find_integration(state::VaultState& vault, std::string_view id);

}  // namespace app_core::commands::integrations

template <>
struct jsonrec::Record<app_core::commands::integrations::UpsertIntegration> {
    using T = app_core::commands::integrations::UpsertIntegration;
    static constexpr std::string_view name = "struct UpsertIntegration";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled),
                        field("webhook_url", &T::webhook_url), field("auth", &T::auth), field("payloads", &T::payloads));
};
