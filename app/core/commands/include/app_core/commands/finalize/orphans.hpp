#pragma once
// Orphan recovery: sessions whose recording or finalize was cut short, finalized again in the
// background through the headless cascade with the label gate skipped. A process-wide set keeps two
// such runs of one session apart.
#include <string>
#include <vector>

#include "app_core/commands/finalize/background.hpp"

namespace app_core::commands::finalize {

// One after the other, never two at a time; then "orphan recovery: finished".
void run_orphan_batch(const AppContext& ctx, const std::vector<std::string>& session_ids);
// True when the manifest has a finalize time after the run. Ends with "library:changed" for the
// session, except when a run of it was already in flight here.
bool finalize_orphan(const AppContext& ctx, const std::string& session_id);

}  // namespace app_core::commands::finalize
