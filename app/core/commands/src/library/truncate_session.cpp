/*
 * Cuts a recorded session at a given millisecond and drops what follows. The cut is planned first,
 * then the shortened files are written to a staging folder while a journal collects what to
 * replace, what to remove and which chunk folders go; one commit applies the journal. The command
 * entry point wraps this with a check against the active recording before it and a repair and
 * announcement after it.
 */
#include "app_core/commands/library/truncate_session.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app_core/commands/library/delete_session.hpp"
#include "app_core/paths.hpp"
#include "cut_access.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/confine.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

std::string to_json(const TruncateOutcome& o) { return jsonrec::write_compact(o).value(); }

CutResult<TruncateOutcome> truncate_session_after(state::AppState& app, std::string_view session_id, std::uint64_t cut_ms) {
    auto cut = prepare_cut(app, session_id, cut_ms, "truncate");
    if (!cut) return std::unexpected(cut.error());
    const fs::path& dir = cut->dir;
    const CutPlan* plan = &cut->plan;
    const std::uint32_t rate = cut->rate;
    const fs::path staging = dir / CUT_STAGING;

    // Everything that replaces the session's files is written aside first; the commit then swaps it in
    // and deletes the later chunk folders, and a crash on either side of it is recovered.
    CutRun run(dir, "truncate", cut_ms);
    if (auto w = run.begin(); !w) return std::unexpected(w.error());
    // A copy, because trim_cut_chunk shortens the last entry below while cut_wav and
    // kept_track_folders still work from the plan's own list.
    std::vector<records::ChunkManifest> keep = plan->keep;
    // When the cut falls inside a chunk, that chunk is the last one in keep, so keep must not be
    // empty here.
    if (plan->inside) {
        auto tails = cut_wav(dir, plan->keep.back(), plan->offset_ms, rate, staging);
        if (!tails) return std::unexpected(tails.error());
        for (const auto& [relative, samples] : *tails) run.journal().replace.push_back(syncsafe::confined_relative(relative)->generic_string());
        trim_cut_chunk(keep.back(), plan->offset_ms, rate);
    }
    // The manifest is moved out of cut, so it must not be read after this call; dir and plan still
    // point into cut.
    auto kept = copy_session_files(dir, std::move(cut->manifest), keep, plan->offset_ms, staging);
    if (!kept) return std::unexpected(kept.error());
    auto& journal = run.journal();
    journal.replace.insert(journal.replace.end(), kept->replace.begin(), kept->replace.end());
    journal.remove = kept->remove;
    ChunkDirs chunk_dirs(dir);
    const auto kept_folders = kept_track_folders(chunk_dirs, plan->keep);
    for (const auto& chunk : plan->far) {
        auto folder = chunk_dirs.of(chunk.mic_wav_relative);
        // A later chunk can share its folder with a kept one; deleting that folder would take kept
        // audio with it.
        if (!folder || kept_folders.contains(*folder)) continue;
        journal.chunk_folders.push_back(folder->lexically_relative(dir).generic_string());
    }
    // A chunk cut in the middle counts as kept: with 3 entries in keep and 2 in far, the outcome
    // says 3 kept and 2 removed.
    const TruncateOutcome outcome{plan->far.size(), keep.size(), kept->kept_seconds};
    // The outcome goes into the journal before the commit, so the journal is complete when it is
    // applied.
    journal.outcome = to_json(outcome);
    if (auto r = run.commit(); !r) return std::unexpected(r.error());

    logging::info(SESSION_LOG_TARGET, "truncated {} after {}ms: kept {} chunk(s), removed {}", session_id, cut_ms, outcome.chunks_kept,
                  outcome.chunks_removed);
    return outcome;
}

CutResult<TruncateOutcome> truncate_session_command(state::AppState& app, state::VaultState& vault, events::EventBus& bus,
                                                    recording::ActiveRecordingHandle& active, std::string_view session_id,
                                                    std::uint64_t cut_ms) {
    if (auto refused = refuse_recorded_session(active, session_id); !refused) return std::unexpected(refused.error());
    auto outcome = truncate_session_after(app, session_id, cut_ms);
    if (!outcome) return outcome;
    repair_and_announce(app, vault, bus, {std::string(session_id)});
    return outcome;
}

}  // namespace app_core::commands::library
