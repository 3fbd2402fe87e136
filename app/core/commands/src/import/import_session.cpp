// The Markdown import: a finished meeting whose texts arrive whole.
#include <fmt/format.h>

#include <algorithm>

#include "app_core/commands/import/import.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/paths.hpp"
#include "new_session.hpp"
#include "records/summary.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::import {

namespace fs = std::filesystem;
using error::AppError;

namespace {

std::string_view trimmed(const std::optional<std::string>& text) {
    return text ? text::trim_white_space(*text) : std::string_view{};
}

// The user's own summary text: nothing structured, marked as edited so no generation replaces it.
records::SessionSummary imported_summary(const std::string& session_id, std::int64_t now, std::string_view markdown) {
    records::SessionSummary s;
    s.schema_version = 1;
    s.session_id = session_id;
    s.provider = "import";
    s.model = "";
    s.generated_at_unix_seconds = now;
    s.source_inputs_hash = "";
    s.markdown = std::string(markdown);
    s.user_edited = true;
    return s;
}

}  // namespace

std::expected<std::string, AppError> import_session(const state::AppState& app, const ImportSessionRequest& request) {
    const std::string_view transcript = trimmed(request.transcript_md), summary = trimmed(request.summary_md),
                           notes = trimmed(request.notes_md);
    if (transcript.empty() && summary.empty() && notes.empty())
        return std::unexpected(AppError::config("import_session: need at least one of transcript_md / summary_md / notes_md"));

    const std::int64_t now = import_clock(app);
    // The start time a meeting may be given anywhere else, so an import cannot file it at the ends of time.
    if (request.occurred_at && !sessions::start_time_allowed(*request.occurred_at, static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))))
        return std::unexpected(sessions::bad_start_time());
    const fs::path& profile = app.profile_dir();
    // The counts follow the new session once it is in place; a crash between leaves the mark.
    sessions::TagUseChange change(profile, !request.tag_ids.empty());
    auto staged = stage_session(profile, "tamsu-import-", now);
    if (!staged) return std::unexpected(staged.error());
    const std::string id = staged->id();
    const fs::path folder = staged->dir();

    auto manifest = new_manifest(id, request.occurred_at.value_or(now), request.title, request.tag_ids);
    manifest.finalized_at_unix_seconds = now;
    if (!notes.empty()) manifest.notes_md_relative = jsonrec::Path("notes.md");
    if (auto w = write_manifest_into(folder, manifest); !w) return std::unexpected(w.error());

    if (!transcript.empty())
        if (auto w = write_session_file(folder / "transcript.md", transcript); !w) return std::unexpected(w.error());
    if (!notes.empty())
        if (auto w = write_session_file(folder / "notes.md", notes); !w) return std::unexpected(w.error());
    if (!summary.empty()) {
        auto json = imported_summary(id, now, summary).to_json_pretty();
        if (!json) return std::unexpected(AppError::config("serialize summary: " + json.error()));
        if (auto w = write_session_file(folder / "summary.json", *json); !w) return std::unexpected(w.error());
        if (auto w = write_session_file(folder / "summary.md", summary); !w) return std::unexpected(w.error());
    }
    if (auto c = staged->commit(); !c) return std::unexpected(c.error());
    count_tags_of(change, id);
    return id;
}

}  // namespace app_core::commands::import
