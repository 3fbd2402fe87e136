#pragma once
// A cut (split or truncation) survives a crash at any instant. Before it changes anything it writes
// its intent to <session>/cut.journal.json; it then builds every new file aside (the kept side's
// replacements under <session>/.cut/, a split's new session in its own reserved folder with its
// manifest still pending), and only then marks the journal "commit". A journal found in "prepare" is
// rolled back (what was built aside is removed: the session never changed); one found in "commit" is
// rolled forward (each step can be repeated: a rename not yet done is done, a folder not yet removed
// is removed). The whole cut, and any recovery of it, holds the session's manifest lock, so a
// recovery never runs beside a live cut in this process or another.
// It stays the library's own: its roll-forward carries out the cut's steps (a split's new folder, the
// library's delete), so the integrity repair and the start-up sweep reach it here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/library/session_cut.hpp"
#include "app_core/sessions/session_staging.hpp"

namespace app_core::commands::library {

inline constexpr std::string_view CUT_JOURNAL = "cut.journal.json";
inline constexpr std::string_view CUT_STAGING = ".cut";
// In a split's new folder until the cut is done: the source's id, and the new session's manifest.
inline constexpr std::string_view SPLIT_SOURCE_MARK = ".split-source";
inline constexpr std::string_view SPLIT_PENDING_MANIFEST = "manifest.pending.json";

enum class CutPhase { Prepare, Commit, Finished };

struct CutJournal {
    std::string op;  // "split" or "truncate"
    std::uint64_t cut_ms = 0;
    CutPhase phase = CutPhase::Prepare;
    std::string new_session_id;              // a split's new session
    std::vector<std::string> replace;        // files staged under .cut/ that replace the session's own
    std::vector<std::string> remove;         // files of the session deleted by the cut
    std::vector<std::string> chunk_folders;  // far chunk folders: moved to the new session, or deleted
    std::string outcome;                     // the cut's answer, for a retry after a recovery finished it
};

// The journal of SESSION_DIR, or none when there is none or it cannot be read.
std::optional<CutJournal> read_cut_journal(const std::filesystem::path& session_dir);
// Writes it durably (the atomic store: synced, renamed, folder synced).
CutResult<> write_cut_journal(const std::filesystem::path& session_dir, const CutJournal& journal);

// Whether a cut of this session was interrupted and not yet recovered.
bool cut_interrupted(const std::filesystem::path& session_dir);

enum class CutRecovery { Nothing, RolledBack, Finished };

// Rolls a "prepare" journal back or a "commit" one forward. The caller holds the session's lock.
CutResult<CutRecovery> recover_cut_locked(const std::filesystem::path& session_dir);
// The same, taking the session's lock (waiting, bounded, for a live cut to end first).
CutResult<CutRecovery> recover_interrupted_cut(const std::filesystem::path& session_dir);

// Removes what a "prepare" journal built aside and the journal itself.
void roll_back_cut(const std::filesystem::path& session_dir, const CutJournal& journal);
// Where a truncation's far chunk folders went: one folder of sessions/.trash, held by this process.
struct TrashedChunks {
    std::filesystem::path folder;
    sessions::HeldFolder held;
};

// Carries out a "commit" journal's remaining steps. Answers an Io error when a step fails; the journal
// stays, so the next attempt resumes. A truncation's far chunk folders leave the session by a rename
// each into the trash; they are removed before this returns, unless `trashed` takes them for the
// caller to remove.
CutResult<> roll_forward_cut(const std::filesystem::path& session_dir, const CutJournal& journal,
                             std::optional<TrashedChunks>* trashed = nullptr);

// The start-up sweep's first pass over a profile: every session a crash left in the middle of a cut
// is rolled back or forward, the abandoned staging and trash folders go, and the tags are counted
// again over the sessions left.
void recover_interrupted_operations(const std::filesystem::path& profile);

}  // namespace app_core::commands::library
