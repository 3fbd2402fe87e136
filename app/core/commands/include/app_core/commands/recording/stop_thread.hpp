#pragma once
// A recorder stop runs on a thread of its own and the caller waits for it, so a stop that crashes
// fails the command instead of the thread that handles commands; the events a stop is announced with.
#include <expected>
#include <type_traits>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/error.hpp"
#include "app_core/events.hpp"

namespace app_core::commands::recording {

// Runs `work` on the thread "tamsu-rec-stop" and waits for it. Recording "blocking-pool join error:
// {}" when the thread could not run, "os thread panicked" when the work ended abnormally.
template <class Work>
auto on_stop_thread(Work work) -> std::expected<std::invoke_result_t<Work&>, error::AppError> {
    auto ran = run_blocking_task("tamsu-rec-stop", work);
    if (ran) return std::move(*ran);
    if (ran.error().threw) return std::unexpected(error::AppError::recording("os thread panicked"));
    return std::unexpected(error::AppError::recording("blocking-pool join error: " + ran.error().text));
}

// "recording:state" "stopped", then "recording:snapshot" null; failed deliveries are dropped.
inline void emit_stopped(events::EventBus& bus) {
    emit_recording_state(bus, "stopped");
    emit_recording_snapshot(bus, std::nullopt);
}

}  // namespace app_core::commands::recording
