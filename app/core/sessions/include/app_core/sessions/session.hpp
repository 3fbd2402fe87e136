#pragma once
// A session's manifest and notes as the meeting library hands them to the features that read a
// finished meeting (summaries, analyses).
#include <expected>
#include <string>
#include <string_view>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::sessions {

// sessions/<id>/manifest.json. Config errors: "read manifest: <reason>", "parse manifest: <reason>",
// and "session <id>: manifest schema v<N> unsupported" for a schema version other than 2 or 3.
std::expected<records::SessionManifest, error::AppError> load_manifest(const state::AppState& app, std::string_view session_id);

// The text of sessions/<id>/notes.md; empty when it is missing or cannot be read. Never fails.
std::string read_notes(const state::AppState& app, std::string_view session_id);

}  // namespace app_core::sessions
