#pragma once
// The key derive_ahead made, for the open that matches it.
#include <expected>
#include <optional>
#include <string_view>

#include "vault/vault.hpp"

namespace vault::detail {

// The key held for this passphrase, salt and parameters, waiting for it while it is still being
// derived; nothing when none is held or it was made for other inputs. Either way the held one is gone.
std::optional<std::expected<DerivedKey, VaultError>> take_derived_key(std::string_view passphrase, std::string_view salt, const KdfParams& params);

}  // namespace vault::detail
