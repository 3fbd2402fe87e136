/*
 * Works out from the files in a session folder which derived artifacts are missing, and rebuilds
 * them. check_session reads the folder and the manifest and returns a list of actions,
 * repair_artifact carries out one of them, and repair_all runs a list and hands each result to a
 * callback. check_and_repair joins these steps for one session and writes the results to the log.
 * The order of the list matters, because later actions build on what earlier ones write.
 */
#include "app_core/commands/integrity/integrity.hpp"

#include <algorithm>
#include <cctype>

#include "app_core/commands/library/cut_journal.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "logging/log.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "syncsafe/syncsafe.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::integrity {
namespace {

namespace fs = std::filesystem;
using error::AppError;
constexpr std::string_view kTarget = "app_core::commands::integrity";
constexpr std::uint32_t kOpusKbps = 24;

// An existing file, links followed, that is not a directory.
bool present(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    // A link whose target is gone and a path that cannot be queried both count as absent.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Judges the text alone and looks at nothing on disk, so links are not followed here. Any ".." is
// refused, even one that would stay inside: "chunks/../a.wav" fails. An empty text passes.
bool relative_and_inside(std::string_view text) {
    std::string normal(text);
    // Where a backslash is an ordinary character, "..\a.wav" would be one harmless-looking
    // component; as slashes its ".." is seen.
    for (auto& c : normal)
        if (c == '\\') c = '/';
    const fs::path p(normal);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    // A drive letter ("C:...") starts outside any folder too.
    if (normal.size() >= 2 && normal[1] == ':' && std::isalpha(static_cast<unsigned char>(normal[0]))) return false;
    // Whole components are compared, so a name such as "a..b.wav" passes.
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

std::expected<records::SessionManifest, AppError> read_manifest(const fs::path& dir) {
    auto m = records::load_manifest(dir);
    if (!m) return std::unexpected(sessions::manifest_read_error(m.error(), ""));
    return std::move(*m);
}

}  // namespace

std::string_view action_name(RepairAction action) {
    // There is no default case, so a compiler with switch warnings on can point out an action that
    // has no name yet.
    switch (action) {
        case RepairAction::FinishCut: return "FinishCut";
        case RepairAction::Transcribe: return "Transcribe";
        case RepairAction::Dedup: return "Dedup";
        case RepairAction::RerenderMd: return "RerenderMd";
        case RepairAction::BuildOpus: return "BuildOpus";
        case RepairAction::Summary: return "Summary";
        case RepairAction::Chapters: return "Chapters";
    }
    return "";
}

// One path that fails rejects the whole list. The two cleaned microphone tracks are optional and
// are checked only when set; an empty list passes.
bool chunk_paths_safe(const std::vector<records::ChunkManifest>& chunks) {
    for (const auto& c : chunks) {
        if (!relative_and_inside(c.mic_wav_relative) || !relative_and_inside(c.system_wav_relative)) return false;
        if (c.mic_aec_wav_relative && !relative_and_inside(*c.mic_aec_wav_relative)) return false;
        if (c.mic_dn_wav_relative && !relative_and_inside(*c.mic_dn_wav_relative)) return false;
    }
    return true;
}

// A single microphone or system track on disk is enough. The cleaned tracks do not count, and a
// path that fails the text check is passed over without being looked up.
bool chunk_audio_present(const fs::path& session_dir, const records::SessionManifest& manifest) {
    if (manifest.chunks.empty()) return false;
    auto root = recording::SessionRoot::open(session_dir);
    if (!root) return false;
    for (const auto& c : manifest.chunks) {
        if (relative_and_inside(c.mic_wav_relative) && root->has_regular_file(c.mic_wav_relative)) return true;
        if (relative_and_inside(c.system_wav_relative) && root->has_regular_file(c.system_wav_relative)) return true;
    }
    return false;
}

// The result is in the order the actions must run. A finalized session with chunk audio, no
// off-track chunks and only transcript.json yields Dedup, RerenderMd and BuildOpus, then Summary
// and Chapters when summaries is true.
std::vector<RepairAction> check_session(const fs::path& dir, bool summaries) {
    // Recovery may still replace or remove files, so nothing else is judged until it has run.
    // Other missing artifacts show up only in a later check.
    if (library::cut_interrupted(dir)) return {RepairAction::FinishCut};
    auto manifest = read_manifest(dir);
    // An unreadable manifest and a session not yet finalized give the same empty list as a
    // complete session.
    if (!manifest || !manifest->finalized_at_unix_seconds) return {};
    std::vector<RepairAction> out;
    const bool raw = present(dir / "transcript.json");
    const bool dedup = present(dir / "transcript.dedup.json");
    const bool md = present(dir / "transcript.md");
    if (raw && !pipeline::chunks_off_their_mic_track(dir).empty()) out.push_back(RepairAction::Transcribe);
    if (raw && !dedup) out.push_back(RepairAction::Dedup);
    // Either transcript can feed the rendering, so the raw one alone is enough.
    if ((dedup || raw) && !md) out.push_back(RepairAction::RerenderMd);
    if (!present(dir / "meeting.opus") && chunk_paths_safe(manifest->chunks) && chunk_audio_present(dir, *manifest))
        out.push_back(RepairAction::BuildOpus);
    // A rendering planned above counts as a transcript.md already there, since it comes earlier in
    // the list.
    if (summaries && (md || std::ranges::find(out, RepairAction::RerenderMd) != out.end())) {
        if (!present(dir / "summary.json")) out.push_back(RepairAction::Summary);
        if (!present(dir / "chapters.json")) out.push_back(RepairAction::Chapters);
    }
    return out;
}

// Runs the action without asking whether it is still needed; that choice belongs to check_session.
// Values returned by the steps are dropped, and only success or the error goes back.
std::expected<void, AppError> repair_artifact(state::AppState& app, state::VaultState& vault, const std::string& session_id,
                                              RepairAction action) {
    const auto& services = pipeline::services(app);
    switch (action) {
        case RepairAction::FinishCut: {
            // A cut rolled back, a cut finished and nothing to recover all count as success. The
            // recovery takes the session lock itself.
            auto done = library::recover_interrupted_cut(paths::session_dir(app.profile_dir(), session_id));
            if (!done) return std::unexpected(done.error());
            return {};
        }
        case RepairAction::Transcribe: {
            auto done = pipeline::transcribe_off_track_chunks(app, session_id);
            if (!done) return std::unexpected(done.error());
            // A count of 0 means no chunk was transcribed again, so there is no new text to run
            // the dedup on.
            if (*done == 0) return {};
            auto deduped = pipeline::run_dedup(app, session_id);
            if (!deduped) return std::unexpected(deduped.error());
            return {};
        }
        case RepairAction::Dedup: {
            auto done = pipeline::run_dedup(app, session_id);
            if (!done) return std::unexpected(done.error());
            return {};
        }
        case RepairAction::RerenderMd: return services.rerender_transcript(app, vault, session_id);
        case RepairAction::BuildOpus: {
            const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
            // The manifest is read afresh, so the path check below applies to the same chunks the
            // encoder gets, not to those check_session saw.
            auto manifest = read_manifest(dir);
            if (!manifest) return std::unexpected(manifest.error());
            if (!chunk_paths_safe(manifest->chunks)) return std::unexpected(AppError::config(std::string(UNSAFE_CHUNK_PATH)));
            auto size = recording::compress::encode_meeting_opus(dir, recording::compress::archive_chunks(*manifest), kOpusKbps);
            if (!size) return std::unexpected(AppError::config("build meeting.opus: " + size.error().message()));
            return {};
        }
        case RepairAction::Summary: {
            auto s = services.generate_summary(app, vault, {session_id, std::nullopt, std::nullopt, false, std::nullopt});
            if (!s) return std::unexpected(s.error());
            return {};
        }
        case RepairAction::Chapters: {
            auto c = services.extract_chapters(app, vault, {session_id, std::nullopt, std::nullopt});
            if (!c) return std::unexpected(c.error());
            return {};
        }
    }
    return {};
}

// A failed action does not stop the ones after it. With three actions of which the second fails,
// the callback runs three times and the result is 2.
std::uint64_t repair_all(state::AppState& app, state::VaultState& vault, const std::string& session_id,
                         const std::vector<RepairAction>& actions, const RepairLog& logged) {
    std::uint64_t repaired = 0;
    for (auto action : actions) {
        auto r = repair_artifact(app, vault, session_id, action);
        if (r) ++repaired;
        logged(action, r);
    }
    return repaired;
}

// Summaries are switched off in the check, so Summary and Chapters are never planned here.
// Failures go to the log and the count of repairs to the caller.
std::uint64_t check_and_repair(state::AppState& app, state::VaultState& vault, const std::string& session_id) {
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    return repair_all(app, vault, session_id, check_session(dir, false), [&](RepairAction action, const auto& r) {
        if (r)
            logging::info(kTarget, "integrity: rebuilt {} for {} after edit", action_name(action), session_id);
        else
            logging::warn(kTarget, "integrity: {} for {} after edit: {}", action_name(action), session_id, r.error().message());
    });
}

}  // namespace app_core::commands::integrity
