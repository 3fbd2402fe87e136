#pragma once
// Changes to the stored voiceprints (the vault's `voiceprints` list) and the re-seal that follows
// every such change.
#include <expected>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/voiceprint_requests.hpp"

namespace app_core::commands::voiceprints {

// Seals the keys as they stand once the vault's writer lock is held and rewrites keys.vault.json,
// so of two changes the file always ends with both. VaultLocked without keys or passphrase.
std::expected<void, error::AppError> reseal_vault(const state::AppState& app, state::VaultState& vault);

// Config "no voiceprint <id>" when none has the id (nothing written).
std::expected<void, error::AppError> delete_voiceprint(const state::AppState& app, state::VaultState& vault, std::string_view id);
// Name and email trimmed (a blank email removes it); Config "display name is required".
std::expected<void, error::AppError> rename_voiceprint(const state::AppState& app, state::VaultState& vault,
                                                       const records::VoiceprintRenameRequest& request);

}  // namespace app_core::commands::voiceprints
