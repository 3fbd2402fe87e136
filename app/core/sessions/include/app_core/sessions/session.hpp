#pragma once
// A session's notes as the meeting library hands them to the features that read a finished meeting
// (summaries, analyses); its manifest is read with records::load_manifest and checked_manifest.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::sessions {

// The text of sessions/<id>/notes.md; empty when there is none (a link in its place counts as none).
// A file that cannot be read, or is not UTF-8 text, is an Io error naming notes.md: shown as empty,
// the next save would replace notes the user still has.
std::expected<std::string, error::AppError> read_notes(const state::AppState& app, std::string_view session_id);
// The same of a notes file named by its path.
std::expected<std::string, error::AppError> read_notes_file(const std::filesystem::path& file);

}  // namespace app_core::sessions
