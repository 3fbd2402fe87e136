/*
 * Cuts a session off at a given time: earlier chunks stay, the chunk the cut falls in is
 * shortened, and the folders of later chunks are removed. The new manifest is written before any
 * audio is touched, and the claim on the session is held until the function returns. The command
 * form adds the check for a running recording before the cut, and the repair and the announcement
 * after a successful one.
 */
#include "app_core/commands/library/truncate_session.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app_core/commands/library/delete_session.hpp"
#include "app_core/paths.hpp"
#include "cut_access.hpp"
#include "logging/log.hpp"

namespace app_core::commands::session {

namespace fs = std::filesystem;
using error::AppError;

std::string to_json(const TruncateOutcome& o) {
    // The ordered form keeps the keys as listed here; plain nlohmann json would sort them by name.
    return nlohmann::ordered_json{{"chunks_removed", o.chunks_removed}, {"chunks_kept", o.chunks_kept}, {"duration_seconds", o.duration_seconds}}
        .dump();
}

CutResult<TruncateOutcome> truncate_session_after(state::AppState& app, std::string_view session_id, std::uint64_t cut_ms) {
    auto cut = prepare_cut(app, session_id, cut_ms);
    if (!cut) return std::unexpected(cut.error());
    // This and the plan point into cut, which must stay alive to the end; only its manifest is
    // moved out.
    const fs::path& dir = cut->dir;
    const CutPlan* plan = &cut->plan;
    const std::uint32_t rate = cut->rate;

    // The manifest first: whatever fails later, it names no audio that is gone.
    std::vector<records::ChunkManifest> keep = plan->keep;
    // An offset of 0 means the cut falls between two chunks and nothing is shortened. Only the
    // copy is trimmed, because cut_wav and the folder check below are given the plan's own
    // entries.
    if (plan->offset_ms > 0) trim_cut_chunk(keep.back(), plan->offset_ms, rate);
    auto kept = copy_session_files(dir, std::move(cut->manifest), keep);
    if (!kept) return std::unexpected(kept.error());
    if (plan->offset_ms > 0)
        if (auto r = cut_wav(dir, plan->keep.back(), plan->offset_ms, rate); !r) return std::unexpected(r.error());
    for (const auto& chunk : plan->far) {
        auto folder = chunk_dir_for(dir, chunk.mic_wav_relative);
        // A folder that also holds a track of a kept chunk has to stay, even though a later chunk
        // names it.
        if (!folder || holds_kept_track(dir, *folder, plan->keep)) continue;
        std::error_code ec;
        fs::remove_all(*folder, ec);
        if (ec) return std::unexpected(AppError::io(fmt::format("remove {}: {}", folder->string(), ec.message())));
    }

    const TruncateOutcome outcome{plan->far.size(), keep.size(), *kept};
    logging::info(SESSION_LOG_TARGET, "truncated {} after {}ms: kept {} chunk(s), removed {}", session_id, cut_ms, outcome.chunks_kept,
                  outcome.chunks_removed);
    return outcome;
}

CutResult<TruncateOutcome> truncate_session_command(state::AppState& app, state::VaultState& vault, events::EventBus& bus,
                                                    recording::ActiveRecordingHandle& active, std::string_view session_id,
                                                    std::uint64_t cut_ms) {
    // Asked separately because the guard taken for the cut covers finalize runs, not recordings.
    if (auto refused = refuse_recorded_session(active, session_id); !refused) return std::unexpected(refused.error());
    auto outcome = truncate_session_after(app, session_id, cut_ms);
    if (!outcome) return outcome;
    repair_and_announce(app, vault, bus, {std::string(session_id)});
    return outcome;
}

}  // namespace app_core::commands::session
