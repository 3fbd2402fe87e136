/*
 * Gives the importers a new session that appears whole or not at all. stage_session reserves an id
 * by creating its empty final folder and opens a staging folder of the same name; the importer
 * writes its files there, and commit renames the one onto the other. Until that succeeds, the
 * StagedSession destructor undoes both folders. The tag counts are finished by a separate call
 * after the commit, because a failure there must not undo the session.
 */
#include "new_session.hpp"

#include <fmt/format.h>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::import {

namespace fs = std::filesystem;
using error::AppError;

std::int64_t import_clock(const state::AppState& app) { return static_cast<std::int64_t>(pipeline::services(app).unix_now()); }

std::expected<std::string, AppError> create_session_folder(const fs::path& profile, std::string_view prefix, std::int64_t now) {
    auto mkdir_failure = [](const syncsafe::Error& e) { return std::unexpected(AppError::io("mkdir session: " + e.message())); };
    if (auto root = syncsafe::create_dir_all(profile / "sessions"); !root) return mkdir_failure(root.error());
    const std::string base = fmt::format("{}{}", prefix, now);
    // Ids carry only the second: a second import within it must not write into the first one's folder.
    // Each suffix names a new folder, so the walk ends at the first free one however many came first.
    for (std::uint64_t n = 1;; ++n) {
        // With the prefix "tamsu-note-" and the second 1700000000, the ids tried are
        // tamsu-note-1700000000, then tamsu-note-1700000000-2, then -3.
        std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
        // Creating the folder is itself the test for a free id. A separate check beforehand would
        // let two imports pick the same one.
        auto made = syncsafe::create_dir(paths::session_dir(profile, id));
        if (made) return id;
        // Only a name already taken leads to the next suffix. Any other error would most likely
        // come back for each new name and keep the loop from ending.
        if (!made.error().is(std::errc::file_exists)) return mkdir_failure(made.error());
    }
}

StagedSession::StagedSession(StagedSession&& o) noexcept
    : id_(std::move(o.id_)), staged_(std::move(o.staged_)), final_(std::move(o.final_)), held_(std::move(o.held_)), done_(o.done_) {
    // The source must count as done, or its destructor would start a clean-up for folders that now
    // belong to the new object.
    o.done_ = true;
}

// The members are destroyed after this body, so the hold on the staged folder lasts until the
// removal is over.
StagedSession::~StagedSession() {
    if (done_) return;
    (void)syncsafe::remove_dir_all(staged_);
    (void)syncsafe::remove_empty_dir(final_);  // the reservation, only while it is still empty
}

std::expected<void, AppError> StagedSession::commit() {
    // Renaming a folder onto an empty one replaces it in one step.
    if (auto moved = syncsafe::rename(staged_, final_); !moved) return std::unexpected(AppError::io("write session: " + moved.error().message()));
    // Set only after the rename: a failed one leaves it false, so the destructor still cleans up.
    // The rename changes two parent folders, hence a sync for each; their failures are ignored
    // since the session is already in place.
    done_ = true;
    (void)syncsafe::sync_dir(final_.parent_path());
    (void)syncsafe::sync_dir(staged_.parent_path());
    return {};
}

std::expected<StagedSession, AppError> stage_session(const fs::path& profile, std::string_view prefix, std::int64_t now) {
    auto id = create_session_folder(profile, prefix, now);
    if (!id) return std::unexpected(id.error());
    const fs::path final_dir = paths::session_dir(profile, *id);
    const fs::path staged = profile / "sessions" / sessions::STAGING_FOLDER / *id;
    // Gives the reserved id back on a failure in this function, where no StagedSession exists yet
    // to do so.
    auto undo = [&](const syncsafe::Error& e) {
        (void)syncsafe::remove_empty_dir(final_dir);
        return std::unexpected(AppError::io("mkdir session: " + e.message()));
    };
    if (auto made = syncsafe::create_dir_all(staged.parent_path()); !made) return undo(made.error());
    // A folder of that name left by a crashed import of the same second is no one's any more.
    if (auto left = syncsafe::remove_dir_all(staged); !left && !left.error().is(std::errc::no_such_file_or_directory)) return undo(left.error());
    // Not create_dir_all, so a folder that turns up here in the meantime is an error and is not
    // shared.
    if (auto made = syncsafe::create_dir(staged); !made) return undo(made.error());
    auto held = sessions::hold_folder(staged);
    // A staged folder that cannot be held is removed at once, then the reservation is given back.
    if (!held) {
        (void)syncsafe::remove_dir_all(staged);
        return undo(held.error());
    }
    return StagedSession(std::move(*id), staged, final_dir, std::move(*held));
}

std::expected<void, AppError> write_session_file(const fs::path& path, std::string_view text) {
    if (auto w = syncsafe::write_atomic(path, text); !w) return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), w.error().message())));
    return {};
}

std::expected<void, AppError> write_manifest_into(const fs::path& dir, const records::SessionManifest& manifest) {
    auto text = manifest.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    return write_session_file(dir / "manifest.json", *text);
}

void count_tags_of(sessions::TagUseChange& change, std::string_view session_id) {
    if (auto counted = change.finish(); !counted)
        logging::warn("app_core::commands::import", "tag counts for new session {}: {}", session_id, counted.error().message());
}

records::SessionManifest new_manifest(const std::string& session_id, std::int64_t created_at, const std::optional<std::string>& title,
                                      const std::vector<std::string>& tag_ids) {
    records::SessionManifest m;
    m.schema_version = 3;
    m.session_id = session_id;
    // Passed in separately from the clock, since an import may know when its meeting took place.
    m.created_at_unix_seconds = created_at;
    m.sample_rate = 16000;
    m.channels = 1;
    m.aec_mode = records::AecMode::disabled;
    // For a missing or blank title the field keeps its default.
    if (title && !records::unicode::is_blank(*title)) m.title = *title;
    m.meeting_id = records::new_meeting_id();
    m.tag_ids = tag_ids;
    m.single_local_speaker = true;
    return m;
}

}  // namespace app_core::commands::import
