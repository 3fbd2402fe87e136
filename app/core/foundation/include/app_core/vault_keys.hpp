#pragma once
// The vault's plaintext: provider credentials, integrations, voiceprints, calendar subscriptions and
// the MCP token, written as compact JSON and sealed whole.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/calendar_subscription.hpp"
#include "records/integration.hpp"
#include "records/provider_config.hpp"
#include "records/voiceprint.hpp"
#include "vault/secret.hpp"

namespace app_core::state {

inline constexpr uint32_t DECRYPTED_KEYS_SCHEMA_VERSION = 4;

struct DecryptedKeys {
    uint32_t schema_version = DECRYPTED_KEYS_SCHEMA_VERSION;
    records::ProviderTable providers;  // ordered by provider kind, which is the order the file keeps
    std::vector<records::Integration> integrations;
    std::vector<records::Voiceprint> voiceprints;
    std::vector<records::CalendarSubscription> calendar_subscriptions;
    std::optional<std::string> mcp_token;

    bool operator==(const DecryptedKeys&) const = default;
};

// The compact plaintext, in a buffer that is wiped when dropped; or the writer's error.
std::expected<vault::Secret, std::string> serialize_decrypted_keys(const DecryptedKeys& keys);
// Reads an opened plaintext; unknown providers are dropped, absent lists are empty.
std::expected<DecryptedKeys, std::string> parse_decrypted_keys(std::string_view plaintext);
// Overwrites every credential the keys hold (API keys, tokens, feed and hook addresses) before they are dropped.
void wipe_secrets(DecryptedKeys& keys);

// Reads the value of "providers" of the plaintext.
std::expected<records::ProviderTable, std::string> deserialize_providers(std::string_view json);

// A calendar subscription's colour when its record has none.
using records::state::default_color_hex;

}  // namespace app_core::state

template <>
struct jsonrec::Record<app_core::state::DecryptedKeys> {
    using T = app_core::state::DecryptedKeys;
    static constexpr std::string_view name = "struct DecryptedKeys";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version), field("providers", &T::providers).codec<records::ProviderTableCodec>(),
        field("integrations", &T::integrations).with_default(), field("voiceprints", &T::voiceprints).with_default(),
        field("calendar_subscriptions", &T::calendar_subscriptions).with_default(), field("mcp_token", &T::mcp_token).with_default());
};
