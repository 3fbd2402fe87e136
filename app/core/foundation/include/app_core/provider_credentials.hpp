#pragma once
// LLM provider credentials in the unlocked vault: stored per provider, listed without their keys.
#include <optional>
#include <string>
#include <vector>

#include "app_core/vault_lifecycle.hpp"
#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"

namespace app_core::commands::lifecycle {

// One entry of the listing; the key itself is never part of it.
struct ProviderStatus {
    std::string name;
    bool has_key = false;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    bool operator==(const ProviderStatus&) const = default;
};

// Merges the update into the provider's entry (an absent field keeps the stored value, an empty
// api_key removes the key) and persists the vault.
Result<> set_provider(AppState& app, VaultState& vault, records::ProviderKind provider, const records::ProviderConfig& update);
// Stored providers in provider order, then tamsu_gateway when it has no entry.
Result<std::vector<ProviderStatus>> list_providers(VaultState& vault);

}  // namespace app_core::commands::lifecycle

template <>
struct jsonrec::Record<app_core::commands::lifecycle::ProviderStatus> {
    using T = app_core::commands::lifecycle::ProviderStatus;
    static constexpr std::string_view name = "struct ProviderStatus";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("has_key", &T::has_key), field("model", &T::model),
                                                   field("base_url", &T::base_url));
};
