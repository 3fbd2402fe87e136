/*
 * Edits provider entries inside the vault and lists them with only a yes or no for the key. Both
 * go through the vault's own callbacks, which hand over the decrypted keys.
 */
#include "app_core/provider_credentials.hpp"

namespace app_core::commands::lifecycle {

Result<> set_provider(AppState& app, VaultState& vault, records::ProviderKind provider, const records::ProviderConfig& update) {
    return change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> Result<> {
        auto& entry = keys.providers[provider];
        // An absent key leaves the stored one alone, an empty one removes it, and another value
        // replaces it.
        if (update.api_key) {
            if (update.api_key->empty()) {
                // Wiping covers the capacity, since bytes of a longer earlier key may lie past the
                // current size. It must come before reset, which releases the buffer.
                if (entry.api_key) vault::wipe(entry.api_key->data(), entry.api_key->capacity());
                entry.api_key.reset();
            } else {
                entry.api_key = update.api_key;
            }
        }
        if (update.model) entry.model = update.model;
        if (update.base_url) entry.base_url = update.base_url;
        return {};
    });
}

Result<std::vector<ProviderStatus>> list_providers(VaultState& vault) {
    return vault.with_keys([](state::DecryptedKeys& keys) {
        std::vector<ProviderStatus> out;
        for (const auto& [kind, config] : keys.providers)
            out.push_back({std::string(jsonrec::enum_name(kind)), config.api_key.has_value(), config.model, config.base_url});
        if (!keys.providers.contains(records::ProviderKind::tamsu_gateway))
            out.push_back({std::string(jsonrec::enum_name(records::ProviderKind::tamsu_gateway)), false, std::nullopt, std::nullopt});
        return out;
    });
}

}  // namespace app_core::commands::lifecycle
