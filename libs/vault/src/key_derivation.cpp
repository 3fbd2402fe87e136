/*
 * Turns a passphrase and a salt into the 32-byte key with Argon2id, after checking the cost
 * parameters, which may come from a stored envelope.
 */
#include <argon2.h>

#include <string>

#include "text/unicode.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

std::unexpected<VaultError> invalid(std::string_view fault) { return std::unexpected(VaultError::kdf("invalid params: " + std::string(fault))); }

std::expected<void, VaultError> check_params(const KdfParams& p) {
    // Argon2 needs 8 KiB for each lane, so parallelism 4 needs at least 32. The product is taken
    // in 64 bits because 2^29 lanes would wrap to 0 in 32.
    if (p.memory_kib < 8 || uint64_t{p.memory_kib} < 8 * uint64_t{p.parallelism}) return invalid("memory cost is too small");
    if (p.iterations == 0) return invalid("time cost is too small");
    if (p.parallelism == 0) return invalid("not enough threads");
    // Stands before the memory ceiling, so such a lane count is reported as threads even when the
    // memory is also too large.
    if (p.parallelism >= (uint32_t{1} << 24)) return invalid("too many threads");
    if (p.memory_kib > MAX_MEMORY_KIB) return invalid("memory cost is too large");
    if (p.iterations > MAX_ITERATIONS) return invalid("time cost is too large");
    if (p.parallelism > MAX_PARALLELISM) return invalid("too many threads");
    return {};
}

}  // namespace

std::expected<DerivedKey, VaultError> derive_key(std::string_view passphrase, std::string_view salt, const KdfParams& params) {
    if (auto ok = check_params(params); !ok) return std::unexpected(ok.error());
    DerivedKey key;
    // Argon2 takes the passes first and the memory second, the reverse of the field order in
    // KdfParams.
    const int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism, passphrase.data(), passphrase.size(),
                                     salt.data(), salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) {
        std::string fault = argon2_error_message(rc);
        if (!fault.empty()) fault[0] = static_cast<char>(text::ascii_lower(static_cast<unsigned char>(fault[0])));
        return std::unexpected(VaultError::kdf("argon2 hash: " + fault));
    }
    return key;
}

}  // namespace vault
