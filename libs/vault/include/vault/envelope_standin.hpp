#pragma once
// Local stand-in for the envelope records (KdfParams, Envelope) until the records library carries
// them; the field names and order are those of keys.vault.json, so callers do not change when the
// records replace this file.
#include <cstdint>
#include <string>

namespace vault {

struct KdfParams {
    uint32_t memory_kib = 0;
    uint32_t iterations = 0;
    uint32_t parallelism = 0;

    bool operator==(const KdfParams&) const = default;
};

struct Envelope {
    uint32_t schema_version = 0;
    std::string kdf;
    KdfParams kdf_params;
    std::string salt_b64;
    std::string nonce_b64;
    std::string ciphertext_b64;

    bool operator==(const Envelope&) const = default;
};

}  // namespace vault
