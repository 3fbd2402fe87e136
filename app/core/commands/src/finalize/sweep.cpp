/*
 * Puts the library in order once per process start: settles interrupted operations, removes stale
 * temporary files, finalizes abandoned sessions and repairs damaged ones. The scan picks sessions
 * that have audio, no finalize stamp, a fitting age and no recent heartbeat, and counts an attempt
 * in each one's recovery record before it is run. The listed sessions go to a background batch,
 * and a session that has used up its attempts is marked failed instead. Problems with a single
 * session are skipped or logged, and the sweep moves on.
 */
#include "app_core/commands/finalize/sweep.hpp"

#include <fmt/format.h>

#include <atomic>

#include "app_core/commands/finalize/orphans.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "app_core/commands/integrity/integrity.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/commands/library/cut_journal.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/library_events.hpp"
#include "logging/log.hpp"
#include "recording/recorder/session_temps.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::finalize {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_core::commands::finalize";
constexpr std::string_view kIntegrityTarget = "app_core::commands::integrity";
// Compared with <=, so a beat 899 seconds old still counts as live and one of 900 does not.
constexpr std::uint64_t kLiveHeartbeatSecs = 899;

std::atomic<bool> sweep_started{false};

std::vector<fs::path> session_dirs(const AppContext& ctx) {
    auto dirs = sessions::list_session_dirs(ctx.app->profile_dir() / "sessions");
    // A listing that fails is treated as an empty library, so the sweep then does nothing rather
    // than stop with an error.
    return dirs ? std::move(*dirs) : std::vector<fs::path>{};
}

std::string give_up_reason(const pipeline::Services& services) {
    // Without a reading the general text is used. With one below the limit, bytes are divided down
    // to whole megabytes, so 314572800 would show as 300 MB.
    const auto available = services.available_memory();
    if (available && *available < LOW_MEMORY_BYTES)
        return fmt::format("Your device was low on memory ({} MB free) — close some apps and try again.", *available / 1048576);
    return "We couldn't finish processing this recording.";
}

// Marks the manifest interrupted; any failure is ignored (the session is finalized all the same).
void mark_interrupted(const fs::path& dir) {
    (void)records::update_manifest(dir, [](records::SessionManifest& m) { m.interrupted = true; });
}

}  // namespace

void spawn_startup_sweep(const AppContext& ctx) {
    // The exchange reads and sets the flag in one step, so of several callers at once just the
    // first starts a sweep.
    if (sweep_started.exchange(true)) return;
    start_background_run("tamsu-sweep", [ctx] { startup_sweep_task(ctx); });
}

void rearm_startup_sweep_for_tests() { sweep_started.store(false); }

// More than a query: it raises attempt counts, marks manifests interrupted and gives sessions up.
// Calling it twice uses up two attempts of a session even if no run takes place in between.
std::vector<std::string> scan_orphans(const AppContext& ctx) {
    const auto& services = pipeline::services(*ctx.app);
    const std::uint64_t now = services.unix_now();
    std::vector<std::string> listed;
    for (const auto& dir : session_dirs(ctx)) {
        auto manifest = records::load_manifest(dir);
        if (!manifest || manifest->finalized_at_unix_seconds) continue;
        const std::int64_t created = manifest->created_at_unix_seconds;
        // Both tests must come before the subtraction below: a negative time would turn huge in
        // the cast, and a future one would make the unsigned age wrap.
        if (created < 0 || static_cast<std::uint64_t>(created) > now) continue;
        const std::uint64_t age = now - static_cast<std::uint64_t>(created);
        if (age < MIN_ORPHAN_AGE_SECS || age > MAX_ORPHAN_AGE_SECS) continue;
        if (!integrity::chunk_audio_present(dir, *manifest)) continue;
        if (auto beat = recording::recorder::read_heartbeat(dir / "heartbeat")) {
            // Read again for each heartbeat because now dates from before the loop, and a beat may
            // have been written since then.
            const std::uint64_t at = services.unix_now();
            // A beat from the future, as from another machine whose clock runs ahead, gets age 0
            // and so counts as live.
            const std::uint64_t beat_age = at > beat->written_at ? at - beat->written_at : 0;
            // A clock reading of 0 says nothing about the beat's age, so the session is left
            // alone.
            if (beat_age <= kLiveHeartbeatSecs || at == 0) {
                logging::info(kTarget, "orphan recovery: {} heartbeat is {}s old — likely recording (possibly on another machine); skipping",
                              manifest->session_id, beat_age);
                continue;
            }
        }
        FinalizeRecovery record = read_finalize_recovery(dir);
        // Once given up, a session stays out of later scans until its recovery record is cleared,
        // as retry_finalize does.
        if (record.failed) continue;
        if (record.attempts < ORPHAN_ATTEMPT_LIMIT) {
            // Counted and stored before the run, so an attempt that takes the whole process down
            // still counts and a crashing session cannot be tried forever.
            ++record.attempts;
            record.updated_at_unix = now;
            write_finalize_recovery(dir, record);
            // While this mark stands, finalize_change_kind reports Updated even for a manifest
            // that has a finalize stamp.
            if (!manifest->interrupted) mark_interrupted(dir);
            listed.push_back(manifest->session_id);
            continue;
        }
        const std::string reason = give_up_reason(services);
        logging::warn(kTarget, "orphan recovery: giving up on {} after {} attempts ({})", manifest->session_id, record.attempts, reason);
        // Reached once the count is at the limit, so the last allowed attempt has had its run
        // before the session is given up at a later scan.
        record.failed = true;
        record.reason = reason;
        record.updated_at_unix = now;
        write_finalize_recovery(dir, record);
        // Given up means not finalized: "updated", so nothing acting on "finalized" sees it.
        library_events::emit_library_changed(*ctx.bus, library_events::LibraryChangeKind::Updated, manifest->session_id);
    }
    return listed;
}

namespace {

// The temporary files that killed processes left (the archive's, the chunk passes' WAVs and
// checkpoints); a pass still running keeps its own.
void remove_dead_temps(const AppContext& ctx) {
    for (const auto& dir : session_dirs(ctx)) (void)recording::remove_stale_session_temps(dir);
}

}  // namespace

std::uint64_t integrity_sweep(const AppContext& ctx) {
    std::uint64_t artifacts = 0;
    std::uint64_t sessions = 0;
    for (const auto& dir : session_dirs(ctx)) {
        const auto actions = integrity::check_session(dir, false);
        if (actions.empty()) continue;
        const std::string id = dir.filename().string();
        // The folder name serves as the session id in logs and events, so a name that is not valid
        // UTF-8 is passed over before a repair begins.
        if (!text::valid_utf8(id)) continue;
        const auto repaired = integrity::repair_all(*ctx.app, *ctx.vault, id, actions, [&](integrity::RepairAction action, const auto& r) {
            if (r)
                logging::info(kIntegrityTarget, "integrity: repaired {} for {}", integrity::action_name(action), id);
            else
                logging::warn(kIntegrityTarget, "integrity: {} for {}: {}", integrity::action_name(action), id, r.error().message());
        });
        // Artifacts and sessions are counted apart: two repairs in one folder and one in another
        // make 3 artifacts across 2 sessions. A session where no repair succeeded sends no event.
        artifacts += repaired;
        if (repaired > 0) {
            library_events::emit_library_changed(*ctx.bus, library_events::LibraryChangeKind::Updated, id);
            ++sessions;
        }
    }
    if (artifacts > 0) logging::info(kTarget, "integrity: repaired {} artifact(s) across {} session(s)", artifacts, sessions);
    return artifacts;
}

void startup_sweep_task(const AppContext& ctx) {
    // What a crash left half done (a cut, an import, a deletion) is settled before anything reads it.
    library::recover_interrupted_operations(ctx.app->profile_dir());
    remove_dead_temps(ctx);
    // Follows the two clean-up steps, so the scan judges sessions after interrupted cuts, imports
    // and deletions are settled.
    auto listed = scan_orphans(ctx);
    if (!listed.empty()) {
        logging::info(kTarget, "orphan recovery: {} session(s) to finalize in-app", listed.size());
        // The list is moved into the run after its size has been logged, and the context is
        // copied, because the batch may still be working when this function returns.
        start_background_run("tamsu-orphans", [ctx, listed = std::move(listed)] { run_orphan_batch(ctx, listed); });
    }
    (void)integrity_sweep(ctx);
}

}  // namespace app_core::commands::finalize
