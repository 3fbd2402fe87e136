#pragma once
// Sealing and opening of one block of bytes under a passphrase: Argon2id for the key, AES-256-GCM
// for the bytes. Plain functions without state or file access; the only outside resource is the
// random generator.
#include <cstdint>
#include <expected>
#include <string_view>

#include "vault/envelope.hpp"
#include "vault/error.hpp"
#include "vault/secret.hpp"

namespace vault {

inline constexpr uint32_t ENVELOPE_SCHEMA_VERSION = 1;
inline constexpr std::string_view KDF_NAME = "argon2id";
inline constexpr KdfParams SEAL_PARAMS{65536, 3, 4};
inline constexpr std::size_t SALT_LEN = 16;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t MIN_PASSPHRASE_CHARS = 22;
inline constexpr int MIN_STRENGTH_SCORE = 3;
inline constexpr uint64_t MAX_PLAINTEXT_BYTES = uint64_t{1} << 36;

// Upper bounds for parameters read from a stored envelope, so a tampered file cannot make an open
// run for hours or take the machine's memory: four times the sealing memory, a handful of passes.
inline constexpr uint32_t MAX_MEMORY_KIB = 4 * 65536;
inline constexpr uint32_t MAX_ITERATIONS = 10;
inline constexpr uint32_t MAX_PARALLELISM = 64;

std::expected<DerivedKey, VaultError> derive_key(std::string_view passphrase, std::string_view salt, const KdfParams& params);

// Policy first (strength, then length), then a fresh salt and nonce.
std::expected<Envelope, VaultError> seal(std::string_view plaintext, std::string_view passphrase);
// Uses the envelope's own parameters; a wrong passphrase and a damaged envelope are not told apart.
std::expected<Secret, VaultError> open(const Envelope& envelope, std::string_view passphrase);

// Starts deriving the key of ENVELOPE under PASSPHRASE on a thread of its own, for a caller with other
// work to do before it opens the envelope: the next open takes that key when its passphrase, salt and
// parameters are the same, and derives its own otherwise. One key is held at a time, for the next
// open only.
void derive_ahead(const Envelope& envelope, std::string_view passphrase);

// Starts deriving the key of the next seal under PASSPHRASE, with a fresh salt and the sealing
// parameters of this moment, on a thread of its own, for a caller with other work to do before it seals:
// the next seal takes that key and salt when its passphrase and parameters are the same, and derives its
// own otherwise. One key is held at a time, for the next seal only.
void derive_seal_ahead(std::string_view passphrase);

// The policy step of seal on its own: TooWeak or TooShort, or nothing.
std::expected<void, VaultError> check_passphrase(std::string_view passphrase);

}  // namespace vault
