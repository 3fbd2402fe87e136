/*
 * Converts the vault's decrypted keys to and from JSON and overwrites their secrets in memory when
 * they are dropped. Serialized text leaves as a vault::Secret, and the intermediate string is
 * wiped first. Parse errors are returned as text.
 */
#include "app_core/vault_keys.hpp"

#include "jsonrec/jsonrec.hpp"

namespace app_core::state {
namespace {

void wipe_string(std::string& s) {
    // Wipes the capacity, not the size, since a longer earlier value may have left bytes past the
    // current end. It runs before clear, which drops the length but leaves the buffer's contents.
    vault::wipe(s.data(), s.capacity());
    s.clear();
}

void wipe_auth(records::WebhookAuth& auth) {
    if (auto* header = std::get_if<records::webhook_auth::Header>(&auth)) wipe_string(header->value);
    if (auto* bearer = std::get_if<records::webhook_auth::Bearer>(&auth)) wipe_string(bearer->token);
}

}  // namespace

std::expected<vault::Secret, std::string> serialize_decrypted_keys(const DecryptedKeys& keys) {
    auto text = jsonrec::write_compact(keys);
    if (!text) return std::unexpected(text.error());
    vault::Secret out(*text);
    wipe_string(*text);
    return out;
}

std::expected<DecryptedKeys, std::string> parse_decrypted_keys(std::string_view plaintext) {
    return jsonrec::read_bytes<DecryptedKeys>(plaintext);
}

// Empties the secret strings in place but keeps the records around them, so the caller still has
// to reset or replace the keys, as drop_keys and adopt_file_keys do.
void wipe_secrets(DecryptedKeys& keys) {
    for (auto& [kind, config] : keys.providers)
        for (auto* field : {&config.api_key, &config.model, &config.base_url})
            if (*field) wipe_string(**field);
    // Hook and feed addresses often carry a token of their own.
    for (auto& integration : keys.integrations)
        if (auto* hook = std::get_if<records::integration_kind::Webhook>(&integration.kind)) {
            wipe_string(hook->url);
            wipe_auth(hook->auth);
        }
    for (auto& subscription : keys.calendar_subscriptions) wipe_string(subscription.url);
    if (keys.mcp_token) wipe_string(*keys.mcp_token);
}

std::expected<records::ProviderTable, std::string> deserialize_providers(std::string_view json) {
    try {
        jsonrec::StreamIn in(json);
        records::ProviderTable table;
        records::ProviderTableCodec::read(in, table);
        in.finish();
        return table;
    } catch (const jsonrec::Failure& f) {
        return std::unexpected(f.message);
    }
}

}  // namespace app_core::state
