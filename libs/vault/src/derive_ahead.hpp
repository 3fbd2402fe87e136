#pragma once
// The keys derive_ahead and derive_seal_ahead made, for the open or seal that matches each.
#include <expected>
#include <optional>
#include <string_view>

#include "vault/vault.hpp"

namespace vault::detail {

// The key held for this passphrase, salt and parameters, waiting for it while it is still being
// derived; nothing when none is held or it was made for other inputs. Either way the held one is gone.
std::optional<std::expected<DerivedKey, VaultError>> take_derived_key(std::string_view passphrase, std::string_view salt, const KdfParams& params);

struct SealKey {
    std::string salt;
    std::expected<DerivedKey, VaultError> key;
};
// The same for a seal: the salt and key held for this passphrase and parameters.
std::optional<SealKey> take_seal_key(std::string_view passphrase, const KdfParams& params);

}  // namespace vault::detail
