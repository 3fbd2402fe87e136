#pragma once
// Naming a session's speakers from the stored voices: each unlabeled cluster's speech is embedded and
// compared with every voiceprint; a close enough voice labels the cluster, and clusters that end up
// with one voiceprint are folded into the lowest of them. The sweep does it for every session.
#include <cstdint>
#include <expected>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::voiceprints {

struct RematchResult {
    std::uint32_t sessions_scanned = 0;
    std::uint32_t clusters_matched = 0;
    bool operator==(const RematchResult&) const = default;
};

// The number of clusters matched. VaultLocked at once while the vault is locked; SessionNotFound;
// the unlabeled-cluster errors; Config "voiceprint model: …"; Recording when a label cannot be saved.
std::expected<std::uint32_t, error::AppError> auto_match_session(const state::AppState& app, state::VaultState& vault,
                                                                 std::string_view session_id);

// Every session folder matched again; failures are logged per session. Never fails.
RematchResult rematch_all_sessions(const state::AppState& app, state::VaultState& vault);

}  // namespace app_core::commands::voiceprints
