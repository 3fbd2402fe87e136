/*
 * Prepares a cut of a session, carries it through a journal, and repairs and announces the
 * sessions afterwards. prepare_cut returns the plan together with the guard and the lock it took.
 * A CutRun then brackets the change: begin writes the journal, the caller stages its files, and
 * commit makes the cut, while a run destroyed before that rolls back. Neither the commit nor the
 * roll-back takes the session lock, so the PreparedCut must outlive the CutRun.
 */
#include "cut_access.hpp"

#include <fmt/format.h>

#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "app_core/wiring.hpp"
#include "jsonrec/utf8.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

// The recording's lock is held only for the comparison, so the answer is about that moment. An
// empty slot means no recording.
CutResult<> refuse_recorded_session(recording::ActiveRecordingHandle& active, std::string_view session_id) {
    auto lock = active.lock();
    const auto& slot = active.slot(lock);
    if (slot && jsonrec::lossy_utf8(slot->recorder->folder().dir.filename().string()) == session_id)
        return std::unexpected(error::AppError::config(fmt::format("session {} is being recorded", session_id)));
    return {};
}

// Any failure to get the guard is reported as a run already under way. On success the caller owns
// it.
CutResult<sessions::RunGuard> claim_for_cut(const state::AppState& app, std::string_view session_id) {
    auto guard = sessions::RunGuard::acquire(paths::session_dir(app.profile_dir(), session_id));
    if (!guard) return std::unexpected(sessions::already_running(std::string(session_id)));
    return std::move(*guard);
}

CutResult<PreparedCut> prepare_cut(const state::AppState& app, std::string_view session_id, std::uint64_t cut_ms, std::string_view op) {
    auto guard = claim_for_cut(app, session_id);
    if (!guard) return std::unexpected(guard.error());
    fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    std::error_code ec;
    // The link itself is examined, so a link to a folder is refused as not found.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    auto lock = records::lock_session(dir);
    if (!lock) return std::unexpected(AppError::io(lock.error().message));
    // recover_cut_locked takes no lock of its own and relies on the one taken above.
    if (auto recovered = recover_cut_locked(dir); !recovered) return std::unexpected(recovered.error());
    // A rolled-back cut takes its journal with it, while a finished one leaves it behind, so a
    // retry can be recognised.
    if (auto done = read_cut_journal(dir)) {
        // Without this, a retried split at 60000 ms would be tried on a session already cut there.
        // A split at 50000 ms is a different cut and goes on.
        if (done->op == op && done->cut_ms == cut_ms) {
            const std::string what = op == "split" ? fmt::format("this split was already finished (new session {})", done->new_session_id)
                                                   : std::string("this truncation was already finished");
            return std::unexpected(AppError::config(what + " when the interrupted cut was recovered"));
        }
        if (auto r = syncsafe::remove_file(dir / CUT_JOURNAL); !r) return std::unexpected(AppError::io(r.error().message()));
    }
    auto manifest = load_manifest_for_cut(dir, session_id);
    if (!manifest) return std::unexpected(manifest.error());
    auto plan = find_cut_chunk(*manifest, cut_ms);
    if (!plan) return std::unexpected(plan.error());
    if (auto refused = refuse_audio_only_in_opus(dir, *manifest); !refused) return std::unexpected(refused.error());
    const std::uint32_t rate = working_rate(*manifest);
    // When no track reaches past the cut, the last kept chunk stays whole and the cut falls after
    // it. If no later chunks follow either, there is nothing to cut off.
    if (plan->inside && !audio_after_cut(dir, plan->keep.back(), plan->offset_ms, rate)) {
        plan->inside = false;
        if (plan->far.empty()) return std::unexpected(AppError::config(std::string(NOTHING_AFTER_CUT)));
    }
    return PreparedCut{std::move(*guard), std::move(*lock), std::move(dir), std::move(*manifest), std::move(*plan), rate};
}

// Also runs when begin failed or was never called.
CutRun::~CutRun() {
    if (!committed_) roll_back_cut(dir_, journal_);
}

CutResult<> CutRun::begin() {
    // The caller must have filled in journal() by now: a roll-back finds a split's new folder only
    // by the id stored there.
    if (auto w = write_cut_journal(dir_, journal_); !w) return w;
    aside_.emplace();
    return {};
}

CutResult<> CutRun::commit() {
    // Staged files must be on disk before the journal says Commit, or a recovery could roll
    // forward to files a crash has lost.
    if (aside_)
        if (auto flushed = aside_->flush(); !flushed) return std::unexpected(AppError::io(fmt::format("flush {}: {}", dir_.string(), flushed.error().message())));
    // This write is the turning point: recovery undoes a journal in Prepare and completes one in
    // Commit.
    journal_.phase = CutPhase::Commit;
    if (auto w = write_cut_journal(dir_, journal_); !w) return w;
    committed_ = true;
    // From here on the cut is made: a failed step leaves the journal for the next recovery to resume.
    std::optional<TrashedChunks> trashed;
    // Passing the pointer leaves the deletion of the trash folder to this method; without it
    // roll_forward_cut deletes the folder before it returns.
    if (auto r = roll_forward_cut(dir_, journal_, &trashed); !r) return r;
    // The far chunks are out of the session already; deleting their audio waits for nothing.
    if (trashed) sessions::remove_in_background(std::move(trashed->folder), std::move(trashed->held));
    if (auto r = syncsafe::remove_file(dir_ / CUT_JOURNAL); !r) return std::unexpected(AppError::io(r.error().message()));
    return {};
}

// All repairs run before the first event, so a listener told of one half of a split finds both
// already handled. With no repair wired, the events still go out.
void repair_and_announce(state::AppState& app, state::VaultState& vault, events::EventBus& bus, const std::vector<std::string>& ids) {
    if (const auto wired = wiring::current(); wired->repair_session)
        for (const auto& id : ids) wired->repair_session(app, vault, id);
    for (const auto& id : ids) library_events::emit_library_changed(bus, library_events::LibraryChangeKind::Finalized, id);
}

}  // namespace app_core::commands::library
