/*
 * Describes the vault's wrapper: an outer record of text fields around a nested record of three
 * derivation numbers. The settings are stored beside the ciphertext because the same key can be
 * derived again only with the same salt and parameters. The outer table reaches the inner one
 * through kdf_params, so reading or writing an Envelope also needs the KdfParams specialisation.
 */
#pragma once
// keys.vault.json: the sealed vault with its key-derivation settings.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "jsonrec/codec.hpp"

namespace records {

struct KdfParams {
    uint32_t memory_kib = 0;
    uint32_t iterations = 0;
    uint32_t parallelism = 0;

    bool operator==(const KdfParams&) const = default;
    static std::expected<KdfParams, std::string> deserialize(std::string_view bytes);
};

struct Envelope {
    uint32_t schema_version = 0;
    std::string kdf;
    KdfParams kdf_params;
    // The three b64 members stay text in this record; turning them into bytes is left to its user.
    std::string salt_b64;
    std::string nonce_b64;
    std::string ciphertext_b64;

    bool operator==(const Envelope&) const = default;
    static std::expected<Envelope, std::string> deserialize(std::string_view bytes);
    // The bytes of keys.vault.json.
    std::expected<std::string, std::string> to_json_pretty() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::KdfParams> {
    using T = records::KdfParams;
    static constexpr std::string_view name = "struct KdfParams";
    static constexpr auto fields = std::make_tuple(field("memory_kib", &T::memory_kib),
                                                   field("iterations", &T::iterations),
                                                   field("parallelism", &T::parallelism));
};

template <>
struct jsonrec::Record<records::Envelope> {
    using T = records::Envelope;
    static constexpr std::string_view name = "struct Envelope";
    // No field names a default, so the zeros in the structs are only starting values.
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("kdf", &T::kdf),
                        field("kdf_params", &T::kdf_params), field("salt_b64", &T::salt_b64),
                        field("nonce_b64", &T::nonce_b64), field("ciphertext_b64", &T::ciphertext_b64));
};
