#pragma once
// The per-session progress event of a cascade started from the page, "tamsu://session/<id>/progress"
// with {stage, progress, message}, emitted through the shell; emit failures are ignored.
#include <string>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/stages.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// The full cascade's sink: at "summarizing" it first emits "library:changed" kind "updated".
app_core::commands::finalize::ProgressSink emit_finalize_progress(AppHandle& app, std::string session_id);
// The resume sink: the progress event only.
app_core::commands::finalize::ProgressSink emit_session_progress(AppHandle& app, std::string session_id);

// The managed state and bus of APP as background finalize work needs them.
app_core::commands::finalize::AppContext finalize_context(AppHandle& app);

}  // namespace tamsu_app
