#pragma once
// The one step after every successful edit of a session's speakers (label, add, remove, and
// detaching a voiceprint): transcript.md re-rendered with the current names and sides, then
// "library:changed" "updated" for the session.
#include <string_view>

#include "app_core/state.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// A session without a transcript, or a re-render that fails, changes nothing: the event is sent anyway.
void after_speaker_change(AppHandle& app, const app_core::state::AppState& state, std::string_view session_id);

}  // namespace tamsu_app
