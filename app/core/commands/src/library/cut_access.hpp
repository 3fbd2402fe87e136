#pragma once
// What the split and the truncation share around their cores: the session to themselves (no recording
// of it, no finalize run on it) and, after a successful cut, the repair and the announcement.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/sessions/run_guard.hpp"
#include "app_core/commands/library/cut_journal.hpp"
#include "app_core/commands/library/session_cut.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/sync_batch.hpp"

namespace app_core::commands::library {

// Config "session <id> is being recorded" when the active recording's folder is this session's.
CutResult<> refuse_recorded_session(recording::ActiveRecordingHandle& active, std::string_view session_id);

// The session's finalize guard for the length of a cut, or Config "finalize already running for <id>".
CutResult<sessions::RunGuard> claim_for_cut(const state::AppState& app, std::string_view session_id);

// A cut about to be made: the session held, its manifest read and the cut placed.
struct PreparedCut {
    sessions::RunGuard guard;
    records::SessionLock lock;
    std::filesystem::path dir;
    records::SessionManifest manifest;
    CutPlan plan;
    std::uint32_t rate = 0;  // the working sample rate
};
// The steps both cuts begin with, in order, before anything is changed: the guard, the session's
// lock, the recovery of an earlier cut a crash interrupted, the manifest, the plan (inside only where
// a track has audio past the cut), and the refusal of a session whose audio is only in meeting.opus.
// A retry of a cut (OP at CUT_MS) that a recovery already finished is Config "... already finished ...".
CutResult<PreparedCut> prepare_cut(const state::AppState& app, std::string_view session_id, std::uint64_t cut_ms, std::string_view op);

// The cut's intent, written before anything changes, and its commit; the staged files go when a
// step before the commit fails.
class CutRun {
public:
    CutRun(std::filesystem::path dir, std::string op, std::uint64_t cut_ms) : dir_(std::move(dir)) {
        journal_.op = std::move(op);
        journal_.cut_ms = cut_ms;
    }
    CutRun(const CutRun&) = delete;
    CutRun& operator=(const CutRun&) = delete;
    ~CutRun();
    CutJournal& journal() { return journal_; }
    // Writes the intent. From then until the commit, what is written aside counts only once the
    // commit is on disk: the folders it lands in are flushed once each, just before the commit.
    CutResult<> begin();
    // Flushes what was written aside, marks the journal committed, carries the cut out and removes
    // the journal.
    CutResult<> commit();

private:
    std::filesystem::path dir_;
    CutJournal journal_;
    std::optional<syncsafe::SyncBatch> aside_;
    bool committed_ = false;
};

// The wiring's repair (integrity's check_and_repair) of each session in turn, then "library:changed" "finalized" for each in the same order.
void repair_and_announce(state::AppState& app, state::VaultState& vault, events::EventBus& bus, const std::vector<std::string>& ids);

}  // namespace app_core::commands::library
