#pragma once
// Local stand-in for records that the records library does not carry yet: the provider entry, the
// JSON mapping of the sealed envelope, and the vault plaintext's integrations, voiceprints and
// calendar subscriptions (kept here as the JSON values they were read as, so nothing is lost on a
// re-seal). When the records land, this file is replaced by their headers.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "jsonrec/codec.hpp"
#include "vault/envelope_standin.hpp"

namespace app_core::state {

struct ProviderConfig {
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    bool operator==(const ProviderConfig&) const = default;
};

using Integration = nlohmann::ordered_json;
using Voiceprint = nlohmann::ordered_json;
using CalendarSubscription = nlohmann::ordered_json;

}  // namespace app_core::state

template <>
struct jsonrec::Record<app_core::state::ProviderConfig> {
    using T = app_core::state::ProviderConfig;
    static constexpr std::string_view name = "struct ProviderConfig";
    static constexpr auto fields =
        std::make_tuple(field("api_key", &T::api_key), field("model", &T::model), field("base_url", &T::base_url));
};

template <>
struct jsonrec::Record<vault::KdfParams> {
    using T = vault::KdfParams;
    static constexpr std::string_view name = "struct KdfParams";
    static constexpr auto fields = std::make_tuple(field("memory_kib", &T::memory_kib), field("iterations", &T::iterations),
                                                   field("parallelism", &T::parallelism));
};

template <>
struct jsonrec::Record<vault::Envelope> {
    using T = vault::Envelope;
    static constexpr std::string_view name = "struct Envelope";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("kdf", &T::kdf), field("kdf_params", &T::kdf_params),
                        field("salt_b64", &T::salt_b64), field("nonce_b64", &T::nonce_b64),
                        field("ciphertext_b64", &T::ciphertext_b64));
};
