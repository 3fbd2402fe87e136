#pragma once
// A session's notes as the meeting library hands them to the features that read a finished meeting
// (summaries, analyses); its manifest is read with records::load_manifest and checked_manifest.
#include <expected>
#include <string>
#include <string_view>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::sessions {

// The text of sessions/<id>/notes.md; empty when it is missing or cannot be read. Never fails.
std::string read_notes(const state::AppState& app, std::string_view session_id);

}  // namespace app_core::sessions
