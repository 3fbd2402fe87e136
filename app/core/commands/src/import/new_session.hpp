#pragma once
// What the importers share: the clock reading an import is named after, its own new folder, and the
// manifest every imported session starts from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/sessions/session_staging.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::commands::import {

// The one clock reading of an operation, in whole Unix seconds.
std::int64_t import_clock(const state::AppState& app);

// Makes sessions/<prefix><now> exclusively, else the first free of "-2", "-3", … after it, and answers
// the id whose folder it made. Io "mkdir session: <error>".
std::expected<std::string, error::AppError> create_session_folder(const std::filesystem::path& profile, std::string_view prefix,
                                                                  std::int64_t now);

// A new session built aside, in sessions/.staging/<id> (held, so the start-up sweep leaves it alone
// while it is built), and put in place by one rename onto the folder its id reserved: a crash
// leaves either no session or the whole one. Removed with its reservation unless committed.
class StagedSession {
public:
    StagedSession(std::string id, std::filesystem::path staged, std::filesystem::path final_dir, sessions::HeldFolder held)
        : id_(std::move(id)), staged_(std::move(staged)), final_(std::move(final_dir)), held_(std::move(held)) {}
    StagedSession(StagedSession&& o) noexcept;
    StagedSession& operator=(StagedSession&&) = delete;
    ~StagedSession();

    const std::string& id() const { return id_; }
    // Where the session's files are written until the commit.
    const std::filesystem::path& dir() const { return staged_; }
    // Io "write session: <error>" when the rename fails (the staged folder is then removed).
    std::expected<void, error::AppError> commit();

private:
    std::string id_;
    std::filesystem::path staged_, final_;
    sessions::HeldFolder held_;
    bool done_ = false;
};

// Reserves the id as create_session_folder does and makes its staging folder. Io "mkdir session: <error>".
std::expected<StagedSession, error::AppError> stage_session(const std::filesystem::path& profile, std::string_view prefix, std::int64_t now);

// A file of the new session written atomically; Io "write <path>: <error>", as every file of an import names its path.
std::expected<void, error::AppError> write_session_file(const std::filesystem::path& path, std::string_view text);

// The manifest written into DIR: Config when it cannot be serialised, else as write_session_file.
std::expected<void, error::AppError> write_manifest_into(const std::filesystem::path& dir, const records::SessionManifest& manifest);

// Counts the tags of the new session now in place; a failure is logged, since the session stands
// (and its mark leaves the counting to the next reader or the sweep).
void count_tags_of(sessions::TagUseChange& change, std::string_view session_id);

// A session without capture: one mono 16 kHz track, echo cancelling disabled, a new meeting id, the
// title only when it is not blank (stored as given), the tag ids as given; no chunks, not finalized.
records::SessionManifest new_manifest(const std::string& session_id, std::int64_t created_at,
                                      const std::optional<std::string>& title, const std::vector<std::string>& tag_ids);

}  // namespace app_core::commands::import
