#pragma once
// The derived files of a finalized session that can be rebuilt from what the recording left (the
// de-duplicated and Markdown transcripts, meeting.opus, the summary and the chapters): which are
// missing, and the rebuild of one of them. A present file is never judged, except transcript.json,
// whose microphone tracks must be the ones the manifest lists.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::commands::integrity {

// In list and repair order.
// FinishCut: a cut (split or truncation) was interrupted; until it is rolled back or forward the
// session is listed for nothing else. Transcribe: transcript.json names another microphone track
// for some chunk than the pass would read now (the raw one where an echo-cancelled file is listed);
// its repair transcribes those chunks again and de-duplicates the transcript again.
enum class RepairAction { FinishCut, Transcribe, Dedup, RerenderMd, BuildOpus, Summary, Chapters };
std::string_view action_name(RepairAction action);  // "Dedup", ...

inline constexpr std::string_view UNSAFE_CHUNK_PATH = "manifest chunk path is absolute or contains '..'";

// Every chunk path (mic, system and the optional echo-cancelled and denoised ones) is relative and
// has no ".." component.
bool chunk_paths_safe(const std::vector<records::ChunkManifest>& chunks);
// Some chunk, in manifest order, has its mic.wav or system.wav as a regular file inside the folder;
// an unsafe path or a link leading out of the folder counts as absent.
bool chunk_audio_present(const std::filesystem::path& session_dir, const records::SessionManifest& manifest);

// Nothing for an unreadable or unfinalized manifest. Summary and chapters only with SUMMARIES.
std::vector<RepairAction> check_session(const std::filesystem::path& session_dir, bool summaries);
std::expected<void, error::AppError> repair_artifact(state::AppState& app, state::VaultState& vault, const std::string& session_id,
                                                     RepairAction action);
// Repairs each action in order and answers how many succeeded; `logged` hears every outcome.
using RepairLog = std::function<void(RepairAction, const std::expected<void, error::AppError>&)>;
std::uint64_t repair_all(state::AppState& app, state::VaultState& vault, const std::string& session_id,
                         const std::vector<RepairAction>& actions, const RepairLog& logged);
// After a split or truncation: check without summaries, repair each, count the successes.
std::uint64_t check_and_repair(state::AppState& app, state::VaultState& vault, const std::string& session_id);

}  // namespace app_core::commands::integrity
