#pragma once
// What the split and the truncation share around their cores: the session to themselves (no recording
// of it, no finalize run on it) and, after a successful cut, the repair and the announcement.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/finalize/run_guard.hpp"
#include "app_core/commands/library/session_cut.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::session {

// Config "session <id> is being recorded" when the active recording's folder is this session's.
CutResult<> refuse_recorded_session(recording::ActiveRecordingHandle& active, std::string_view session_id);

// The session's finalize guard for the length of a cut, or Config "finalize already running for <id>".
CutResult<finalize::RunGuard> claim_for_cut(const state::AppState& app, std::string_view session_id);

// A cut about to be made: the session held, its manifest read and the cut placed.
struct PreparedCut {
    finalize::RunGuard guard;
    std::filesystem::path dir;
    records::SessionManifest manifest;
    CutPlan plan;
    std::uint32_t rate = 0;  // the working sample rate
};
// The steps both cuts begin with, in order, before anything is changed: the guard, the manifest, the
// plan, and the refusal of a session whose audio is only in meeting.opus.
CutResult<PreparedCut> prepare_cut(const state::AppState& app, std::string_view session_id, std::uint64_t cut_ms);

// check_and_repair of each session in turn, then "library:changed" "finalized" for each in the same order.
void repair_and_announce(state::AppState& app, state::VaultState& vault, events::EventBus& bus, const std::vector<std::string>& ids);

}  // namespace app_core::commands::session
