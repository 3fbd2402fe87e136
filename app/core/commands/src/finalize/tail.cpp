/*
 * Runs the closing stages of a session: summary, chapters, audio compression, the finalized stamp
 * and the final progress step. finalize_tail drives them in that order, and a stage that fails is
 * logged without stopping the ones after it. background_mixdown builds the same meeting.opus from
 * the same chunk list and bitrate, so finalize_tail joins the handle it was given before it looks
 * for that file. The transcript itself is not touched here.
 */
#include <fmt/format.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::finalize {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_core::commands::finalize";
constexpr std::uint32_t kOpusKbps = 24;

}  // namespace

// The arguments are taken by value, so the work holds its own copies and does not depend on the
// caller's objects staying alive. The outcome is only logged.
void background_mixdown(records::SessionManifest manifest, fs::path session_dir, std::string session_id) {
    const auto chunks = recording::compress::archive_chunks(manifest);
    auto size = recording::compress::encode_meeting_opus(session_dir, chunks, kOpusKbps);
    if (size)
        logging::info(kTarget, "built meeting.opus for {} ({} bytes) — background overlap", session_id, *size);
    else
        logging::warn(kTarget, "meeting.opus for {}: {}", session_id, size.error().message());
}

// Reports nothing to the caller: a path without a parent or a folder that cannot be resolved ends
// it silently, and a failed stamp is a warning.
void stamp_finalized(const fs::path& manifest_path) {
    if (!manifest_path.has_parent_path()) return;
    const fs::path dir = manifest_path.parent_path();
    auto folder = recording::recorder::folder_of(dir, records::load_manifest(dir));
    if (!folder) return;
    if (auto r = recording::recorder::mark_finalized(*folder, false); !r)
        logging::warn(kTarget, "finalize stamp for {} failed: {}", dir.string(), r.error().message());
}

std::optional<records::SessionSummary> finalize_tail(AppState& app, VaultState& vault, const FinalizeRequest& req,
                                                     const ProgressSink& sink, Instant started, std::optional<MixdownHandle> mixdown) {
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    const auto& services = pipeline::services(app);
    const std::string& id = req.session_id;

    // The Instant returned by one call is passed to the next, together with the name of the stage
    // that call closes. Here no stage precedes, hence the nullopt.
    Instant t = advance_stage(sink, dir, started, std::nullopt, "summarizing", 0.80f, std::nullopt);
    std::optional<records::SessionSummary> summary;
    // On failure the summary stays nullopt and is returned so at the end, which is how the caller
    // learns that none was made.
    if (auto s = services.generate_summary(app, vault, {id, req.model, std::nullopt, false, req.summary_provider}))
        summary = std::move(*s);
    else
        logging::warn(kTarget, "summary for {} skipped (transcript saved anyway): {}", id, s.error().message());

    t = advance_stage(sink, dir, t, "summarizing", "chaptering", 0.88f, "identifying topics");
    auto chapters = services.extract_chapters(app, vault, {id, req.summary_provider, req.model});
    if (!chapters)
        logging::warn(kTarget, "chapters for {}: {}", id, chapters.error().message());
    else if (chapters->skipped)
        logging::info(kTarget, "chapters skipped for {}: {}", id, chapters->reason.value_or(""));
    else
        logging::info(kTarget, "chapters: {} extracted for {}", chapters->extracted, id);

    const fs::path manifest_path = records::manifest_path(dir);
    auto manifest = records::load_manifest(dir);
    t = advance_stage(sink, dir, t, "chaptering", "compressing", 0.92f, "compressing audio");
    // Must come before the file check below: a mixdown still running could leave a half-written
    // file that looks finished, or a second encode could start beside it.
    if (mixdown) mixdown->join();
    // Without a readable manifest there is no chunk list to encode from, so only the encoding is
    // skipped; the stamp and the "done" step still follow.
    if (manifest) {
        const fs::path opus = dir / "meeting.opus";
        std::error_code ec;
        // With the error code this does not throw, and a failed check counts as no file, which
        // leads to encoding here.
        if (fs::is_regular_file(opus, ec)) {
            const auto size = fs::file_size(opus, ec);
            logging::info(kTarget, "meeting.opus for {} already on disk ({} bytes) — background mixdown beat the cascade", id,
                          ec ? 0 : size);
        } else if (auto size = recording::compress::encode_meeting_opus(dir, recording::compress::archive_chunks(*manifest), kOpusKbps)) {
            logging::info(kTarget, "built meeting.opus for {} ({} bytes)", id, *size);
        } else {
            logging::warn(kTarget, "meeting.opus for {}: {}", id, size.error().message());
        }
    }
    stamp_finalized(manifest_path);
    advance_stage(sink, dir, t, "compressing", "done", 1.0f, std::nullopt);
    return summary;
}

}  // namespace app_core::commands::finalize
