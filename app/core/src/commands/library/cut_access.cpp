/*
 * Claims and checks a session before its audio is cut, and repairs and announces sessions
 * afterwards. The claim is the finalize guard of the session's folder; prepare_cut takes it first
 * and hands it on inside its result, so it lasts as long as the caller keeps the PreparedCut. The
 * check for a running recording is not part of prepare_cut and has to be called separately.
 */
#include "cut_access.hpp"

#include <fmt/format.h>

#include "app_core/commands/integrity.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "jsonrec/utf8.hpp"

namespace app_core::commands::session {

namespace fs = std::filesystem;

CutResult<> refuse_recorded_session(recording::ActiveRecordingHandle& active, std::string_view session_id) {
    auto lock = active.lock();
    // The slot is read only under its lock, and an empty slot means no recording and no refusal.
    const auto& slot = active.slot(lock);
    if (slot && jsonrec::lossy_utf8(slot->recorder->folder().dir.filename().string()) == session_id)
        return std::unexpected(error::AppError::config(fmt::format("session {} is being recorded", session_id)));
    return {};
}

CutResult<finalize::RunGuard> claim_for_cut(const state::AppState& app, std::string_view session_id) {
    auto guard = finalize::RunGuard::acquire(paths::session_dir(app.profile_dir(), session_id));
    if (!guard) return std::unexpected(finalize::already_running(std::string(session_id)));
    return std::move(*guard);
}

CutResult<PreparedCut> prepare_cut(const state::AppState& app, std::string_view session_id, std::uint64_t cut_ms) {
    // Taken before the manifest is read, so that no finalize run can change the session between
    // the reading and the cut. An error return further down lets go of it.
    auto guard = claim_for_cut(app, session_id);
    if (!guard) return std::unexpected(guard.error());
    fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    auto manifest = load_manifest_for_cut(dir, session_id);
    if (!manifest) return std::unexpected(manifest.error());
    auto plan = find_cut_chunk(*manifest, cut_ms);
    if (!plan) return std::unexpected(plan.error());
    if (auto refused = refuse_audio_only_in_opus(dir, *manifest); !refused) return std::unexpected(refused.error());
    // Worked out before the manifest is moved into the result; read after the move, it would come
    // from an emptied manifest.
    const std::uint32_t rate = working_rate(*manifest);
    return PreparedCut{std::move(*guard), std::move(dir), std::move(*manifest), std::move(*plan), rate};
}

void repair_and_announce(state::AppState& app, state::VaultState& vault, events::EventBus& bus, const std::vector<std::string>& ids) {
    // All repairs come before the first event, so a listener that reloads at once finds each
    // session repaired. A failed repair stops neither the others nor the events.
    for (const auto& id : ids) (void)integrity::check_and_repair(app, vault, id);
    for (const auto& id : ids) library_events::emit_library_changed(bus, library_events::LibraryChangeKind::Finalized, id);
}

}  // namespace app_core::commands::session
