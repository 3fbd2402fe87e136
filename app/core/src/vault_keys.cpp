/*
 * Converts the decrypted keys to and from JSON text and overwrites secret strings in memory once
 * they are no longer needed.
 */
#include "app_core/vault_keys.hpp"

#include "jsonrec/jsonrec.hpp"

namespace app_core::state {
namespace {

void wipe_string(std::string& s) {
    // Covers the whole capacity, since bytes of an earlier, longer value may lie past the current
    // length. Clearing alone would only reset the length.
    vault::wipe(s.data(), s.capacity());
    s.clear();
}

void wipe_json(nlohmann::ordered_json& j) {
    if (j.is_string()) {
        wipe_string(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
        for (auto& item : j) wipe_json(item);
    }
}

}  // namespace

std::expected<vault::Secret, std::string> serialize_decrypted_keys(const DecryptedKeys& keys) {
    auto text = jsonrec::write_compact(keys);
    if (!text) return std::unexpected(text.error());
    vault::Secret out(*text);
    // The secret takes its copy first; the plain text is then wiped.
    wipe_string(*text);
    return out;
}

std::expected<DecryptedKeys, std::string> parse_decrypted_keys(std::string_view plaintext) {
    return jsonrec::read_bytes<DecryptedKeys>(plaintext);
}

// Entries and optional fields remain in place, with their strings emptied.
void wipe_secrets(DecryptedKeys& keys) {
    for (auto& [kind, config] : keys.providers)
        for (auto* field : {&config.api_key, &config.model, &config.base_url})
            if (*field) wipe_string(**field);
    for (auto* list : {&keys.integrations, &keys.voiceprints, &keys.calendar_subscriptions})
        for (auto& item : *list) wipe_json(item);
    if (keys.mcp_token) wipe_string(*keys.mcp_token);
}

}  // namespace app_core::state
