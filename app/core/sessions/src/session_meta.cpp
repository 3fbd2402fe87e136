/*
 * Serves the views of a session and the edits of its metadata, notes and sent integrations. The
 * edits go through edit_session_manifest, where a callback returns true only if it changed
 * something. Work that belongs to an edit but lies outside the manifest is ordered around it: tag
 * counts are opened before and finished after, contacts follow the edit, and the notes file is
 * written before the manifest refers to it.
 */
#include "app_core/sessions/session_meta.hpp"

#include <algorithm>

#include "app_core/sessions/session.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::commands::session";
constexpr std::string_view kBadDate = "That date doesn't look right \u2014 pick a date between 2000 and now.";

// Reports whether the value differed, so that a request repeating the stored values counts as no
// change.
template <class T>
bool assign_changed(T& target, const T& value) {
    if (target == value) return false;
    target = value;
    return true;
}

std::expected<void, AppError> as_void(const std::expected<records::SessionManifest, AppError>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

// The latest allowed start is `now` plus the allowance, inclusive; one second more is refused. The
// lower bound is tested first, so a start before it never reaches the subtraction.
bool start_time_allowed(std::int64_t start, std::uint64_t now) {
    return start >= EARLIEST_SESSION_START && start - LATEST_START_AHEAD_SECONDS <= static_cast<std::int64_t>(now);
}

AppError bad_start_time() { return AppError::config(std::string(kBadDate)); }

std::expected<SessionView, AppError> read_session(const fs::path& profile, std::string_view session_id) {
    const auto folder = existing_session_dir(profile, session_id);
    if (!folder) return std::unexpected(folder.error());
    const fs::path& dir = *folder;
    auto manifest = records::load_manifest_json(dir);
    // The manifest is loaded as JSON and handed on without the schema check that session_meta_get
    // makes.
    if (!manifest) return std::unexpected(manifest_read_error(manifest.error(), ""));
    SessionView view{std::string(session_id), std::move(*manifest), std::nullopt, is_file(dir / "transcript.dedup.json"),
                     is_file(dir / "transcript.json"), is_file(dir / "summary.md")};
    // A missing transcript.md leaves the field empty, but one that is there and cannot be read
    // fails the whole call.
    if (is_file(dir / "transcript.md")) {
        auto md = syncsafe::read_own_text(dir / "transcript.md");
        if (!md) return std::unexpected(AppError::io(md.error().message()));
        view.transcript_md = std::move(*md);
    }
    return view;
}

std::expected<SessionMetaView, AppError> session_meta_get(const fs::path& profile, std::string_view session_id) {
    // The edit wording is used, so an unsupported version is reported together with the version
    // that is expected.
    auto m = checked_manifest(records::load_manifest(paths::session_dir(profile, session_id)), session_id, ManifestWording::edit);
    if (!m) return std::unexpected(m.error());
    const fs::path dir = paths::session_dir(profile, session_id);
    return SessionMetaView{std::string(session_id),         std::move(m->title),
                           std::move(m->tag_ids),           std::move(m->attendees),
                           is_file(dir / "notes.md"),       is_file(dir / "summary.json"),
                           m->recording_segments.size(),    std::move(m->sent_integration_ids)};
}

std::expected<void, AppError> update_meta(const fs::path& profile, const records::SessionMetaUpdate& req, std::uint64_t now) {
    bool read = false, bad_date = false;
    // A list of tags given here moves the counts as an assignment does: they follow the manifests.
    TagUseChange change(profile, req.tag_ids.has_value());
    auto edited = edit_session_manifest(profile, req.session_id, [&](records::SessionManifest& m) {
        // Set once the callback runs, so it stays false when the manifest could not be read or its
        // version was refused.
        read = true;
        // Checked before any assignment, so a bad date also leaves the title, tags and attendees
        // of the same request unapplied.
        if (req.created_at_unix_seconds && !start_time_allowed(*req.created_at_unix_seconds, now)) {
            bad_date = true;
            return false;
        }
        bool changed = false;
        // A field missing from the request is left alone. An empty title or list that is given is
        // a value like any other and replaces the stored one.
        if (req.title) changed |= assign_changed(m.title, req.title);
        if (req.tag_ids) changed |= assign_changed(m.tag_ids, *req.tag_ids);
        if (req.attendees) changed |= assign_changed(m.attendees, *req.attendees);
        if (req.created_at_unix_seconds) changed |= assign_changed(m.created_at_unix_seconds, *req.created_at_unix_seconds);
        return changed;
    });
    // The attendees' contacts follow a successful read of the manifest, whatever became of the rest;
    // their answers are not part of the command's.
    if (read && req.attendees)
        for (const auto& a : *req.attendees) (void)sessions::upsert_from_attendees(profile, a.display_name, std::nullopt);
    // Finished on every path, also after a failed edit. A failure here is only logged, because the
    // answer belongs to the manifest edit.
    if (auto counted = change.finish(); !counted)
        logging::warn(LOG_TARGET, "tag counts after a metadata update of {}: {}", req.session_id, counted.error().message());
    // Comes before the edit's own result, since a callback that returns false does not tell a
    // refused date from an unchanged record.
    if (bad_date) return std::unexpected(bad_start_time());
    return as_void(edited);
}

std::expected<void, AppError> save_notes(const fs::path& profile, std::string_view session_id, std::string_view markdown) {
    const fs::path file = paths::session_dir(profile, session_id) / "notes.md";
    // Notes that cannot be read were never shown, so the text saved cannot stand in for them.
    if (auto held = read_notes_file(file); !held)
        return std::unexpected(AppError::io(held.error().detail() + "; not replaced"));
    if (auto w = syncsafe::write_atomic(file, markdown); !w) return std::unexpected(AppError::io(w.error().message()));
    // The reference is added only once the file exists, and later saves leave the manifest
    // unchanged. If this edit fails, the call returns an error although the new notes are already
    // on disk.
    return as_void(edit_session_manifest(profile, session_id, [](records::SessionManifest& m) {
        if (m.notes_md_relative) return false;
        m.notes_md_relative = "notes.md";
        return true;
    }));
}

std::expected<void, AppError> mark_integration_sent(const fs::path& profile, std::string_view session_id,
                                                    std::string_view integration_id) {
    return as_void(edit_session_manifest(profile, session_id, [&](records::SessionManifest& m) {
        // Marking the same integration again changes nothing, so the list holds no second copy and
        // the call still succeeds.
        if (std::ranges::find(m.sent_integration_ids, integration_id) != m.sent_integration_ids.end()) return false;
        m.sent_integration_ids.emplace_back(integration_id);
        return true;
    }));
}

}  // namespace app_core::sessions
