/*
 * Finalizes sessions whose own run never completed, one after another for a batch or singly for a
 * retry. A process-wide set of session ids, guarded by one mutex, keeps two of these runs off the
 * same session. Failures on the way are logged and the run goes on, because the manifest read back
 * at the end decides whether the session counts as finalized.
 */
#include "app_core/commands/finalize/orphans.hpp"

#include <mutex>
#include <set>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/commands.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "recording/recorder/session_folder.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::finalize {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_core::commands::finalize";

std::mutex& in_flight_mutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& orphans_in_flight() {
    static std::set<std::string> s;
    return s;
}

// Holds a session id in the in-flight set until the run is left, on every path.
class InFlight {
public:
    // Does not insert the id itself. The caller must already have inserted it, or the destructor
    // would erase a mark that belongs to another run.
    explicit InFlight(std::string id) : id_(std::move(id)) {}
    ~InFlight() {
        std::lock_guard lock(in_flight_mutex());
        orphans_in_flight().erase(id_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::string id_;
};

}  // namespace

void run_orphan_batch(const AppContext& ctx, const std::vector<std::string>& session_ids) {
    for (const auto& id : session_ids) (void)finalize_orphan(ctx, id);
    logging::info(kTarget, "orphan recovery: finished");
}

bool finalize_orphan(const AppContext& ctx, const std::string& session_id) {
    {
        std::lock_guard lock(in_flight_mutex());
        // Test and insertion are one step under the lock, so of two simultaneous callers exactly
        // one goes on. The block ends the lock before the long run; the mutex is not recursive,
        // and the destructor of InFlight takes it again.
        if (!orphans_in_flight().insert(session_id).second) {
            logging::info(kTarget, "orphan recovery: finalize already in flight for {}; skipping", session_id);
            return false;
        }
    }
    InFlight held(session_id);
    const fs::path dir = paths::session_dir(ctx.app->profile_dir(), session_id);

    // Neither a failed load nor a failed probe stops the recovery; both are logged and
    // run_finalize is still tried.
    if (auto folder = recording::recorder::folder_of(dir, records::load_manifest(dir)); !folder) {
        logging::warn(kTarget, "orphan recovery: session load for {} failed: {}", session_id, folder.error().message());
    } else if (auto probed = recording::recorder::probe_chunk_wavs(*folder); !probed) {
        logging::warn(kTarget, "orphan recovery: duration backfill for {} failed: {}", session_id, probed.error().message());
    }

    FinalizeRequest req;
    req.session_id = session_id;
    // Nobody is waiting to answer a label prompt in a background run, so the gate is skipped.
    req.skip_label_gate = true;
    if (auto outcome = run_finalize(*ctx.app, *ctx.vault, req, discard_progress); !outcome)
        logging::warn(kTarget, "orphan recovery: in-app finalize failed for {}: {}", session_id, outcome.error().message());
    else
        logging::info(kTarget, "orphan recovery: finalized {} in-app", session_id);

    bool finalized = false;
    // Loaded afresh, since run_finalize may have changed the file. The recovery record goes away
    // only once the stamp is there; otherwise its attempt count stays for the next scan.
    if (auto manifest = records::load_manifest(dir); manifest && manifest->finalized_at_unix_seconds) {
        clear_finalize_recovery(dir);
        finalized = true;
    }
    library_events::emit_library_changed(*ctx.bus, finalize_change_kind(dir), session_id);
    return finalized;
}

}  // namespace app_core::commands::finalize
