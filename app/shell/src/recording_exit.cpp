#include "tamsu_app/recording_exit.hpp"

#include <chrono>
#include <thread>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "logging/log.hpp"
#include "tamsu_app/windows.hpp"

namespace tamsu_app {
namespace {

namespace rec = app_core::commands::recording;

constexpr std::string_view LOG_TARGET = "tamsu_app";
constexpr auto START_POLL = std::chrono::milliseconds(100);
constexpr int START_POLLS = 80;
// A deleted or truncated meeting's audio is gigabytes at most; what is left after this the start-up sweep removes.
constexpr auto REMOVALS_BOUND = std::chrono::seconds(60);

// Takes the recording out under the lock and stops it after; `flushing` and `failed` are the log texts.
// The program is ending: a live decode in flight is stopped first, not waited for.
void stop_active(AppHandle& app, std::string_view flushing, std::string_view failed) {
    auto handle = app.state<rec::ActiveRecordingHandle>();
    if (!handle) return;
    auto active = handle->take();
    if (!active) return;
    logging::info(LOG_TARGET, "{}", flushing);
    if (active->recorder) active->recorder->stop_live_decodes();
    if (auto stopped = rec::stop_recording(std::move(*active)); !stopped)
        logging::warn(LOG_TARGET, "{}{}", failed, stopped.error().message());
}

}  // namespace

void on_exit(AppHandle& app, const RunEvent& event) {
    if (event.kind != RunEventKind::Exit) return;
    stop_active(app, "app exit: flushing active recording", "app exit: recorder teardown failed: ");
    if (!app_core::sessions::wait_background_removals(REMOVALS_BOUND))
        logging::warn(LOG_TARGET, "app exit: removed audio still being deleted; the next start finishes it");
}

bool on_close_requested(AppHandle& app, const std::string& label) {
    DesktopShell* shell = app.shell();
    if (label != "main") return shell ? on_close_requested(*shell, label) : false;
    for (int i = 0; i < START_POLLS && rec::start_in_progress(); ++i) std::this_thread::sleep_for(START_POLL);
    stop_active(app, "app close: flushing active recording before exit", "app close: recorder teardown failed: ");
    if (shell) shell->exit(0);
    return false;
}

}  // namespace tamsu_app
