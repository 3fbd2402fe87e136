#pragma once
// Changes to the stored voiceprints (the vault's `voiceprints` list), each made and re-sealed as one
// read-modify-write of the vault (lifecycle::change_and_persist_vault).
#include <expected>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/voiceprint_requests.hpp"

namespace app_core::commands::voiceprints {

// Config "no voiceprint <id>" when none has the id (nothing written).
std::expected<void, error::AppError> delete_voiceprint(const state::AppState& app, state::VaultState& vault, std::string_view id);
// Name and email trimmed (a blank email removes it); Config "display name is required".
std::expected<void, error::AppError> rename_voiceprint(const state::AppState& app, state::VaultState& vault,
                                                       const records::VoiceprintRenameRequest& request);

}  // namespace app_core::commands::voiceprints
