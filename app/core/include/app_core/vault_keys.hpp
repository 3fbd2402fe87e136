#pragma once
// The vault's plaintext: provider credentials, integrations, voiceprints, calendar subscriptions and
// the MCP token, written as compact JSON and sealed whole.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/standin_provider_config.hpp"
#include "jsonrec/codec.hpp"
#include "records/calendar_subscription.hpp"
#include "records/integration.hpp"
#include "records/settings_enums.hpp"
#include "records/voiceprint.hpp"
#include "vault/secret.hpp"

namespace app_core::state {

inline constexpr uint32_t DECRYPTED_KEYS_SCHEMA_VERSION = 4;

// Ordered by provider kind, which is the order the file keeps.
using ProviderMap = std::map<records::ProviderKind, ProviderConfig>;

struct DecryptedKeys {
    uint32_t schema_version = DECRYPTED_KEYS_SCHEMA_VERSION;
    ProviderMap providers;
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

}  // namespace app_core::state

// The providers object: members keyed by provider id; ids the program does not know are skipped.
template <>
struct jsonrec::Codec<app_core::state::ProviderMap> {
    template <class In>
    static void read(In& in, app_core::state::ProviderMap& out) {
        if (in.peek() != Kind::Object) in.fail_invalid_type("a map");
        out.clear();
        in.enter_object();
        bool first = true;
        std::string key;
        while (in.next_key(first, key)) {
            in.colon();
            auto kind = enum_from_name<records::ProviderKind>(key);
            if (!kind) {
                in.skip_value();
                continue;
            }
            app_core::state::ProviderConfig config;
            read_value(in, config);
            out[*kind] = std::move(config);
        }
        in.leave_object();
    }
    static void write(Writer& w, const app_core::state::ProviderMap& v) {
        w.begin_object();
        for (const auto& [kind, config] : v) {
            w.key(enum_name(kind));
            write_value(w, config);
        }
        w.end_object();
    }
};

template <>
struct jsonrec::Record<app_core::state::DecryptedKeys> {
    using T = app_core::state::DecryptedKeys;
    static constexpr std::string_view name = "struct DecryptedKeys";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version), field("providers", &T::providers),
        field("integrations", &T::integrations).with_default(), field("voiceprints", &T::voiceprints).with_default(),
        field("calendar_subscriptions", &T::calendar_subscriptions).with_default(), field("mcp_token", &T::mcp_token).with_default());
};
