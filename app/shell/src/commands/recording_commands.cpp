// The recording commands: start (with the stale-device retry and the recording's tasks), stop, cancel,
// pause, resume, status, mute, mic switch and chunk rotation over the one active recording.
#include <fmt/format.h>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/commands/recording/stop_thread.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/library_events.hpp"
#include "commands/call.hpp"
#include "logging/log.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "tamsu_app/setup.hpp"

namespace tamsu_app::commands {
namespace {

namespace core = app_core::commands;
namespace rec = app_core::commands::recording;
using app_core::error::AppError;
namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "tamsu_app";

// The two strings name the field and the type for the text Call::not_managed builds: a Spawned
// command's error carries the type name, another command's the field.
std::expected<std::shared_ptr<rec::ActiveRecordingHandle>, nlohmann::json> handle_of(Call& call) {
    return call.need<rec::ActiveRecordingHandle>("active", "app_core::commands::recording::ActiveRecordingHandle");
}

}  // namespace

// Releases the preview meters, starts the capture with at most one retry, then announces the
// recording and spawns its tasks. No event of a started recording goes out and no task is spawned
// until the start has succeeded.
Outcome<records::RecordingStatus> start_recording(Call& call, const StartArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());

    // A preview meter still holding the microphone would compete with the capture.
    release_mic_meters();

    // The hub and the tuning are optional and become null when not managed. env keeps only a bare
    // pointer to the hub, so topology has to stay in scope across both start attempts.
    auto topology = call.app.state<TopologyHubHandle>();
    auto tuning = call.app.state<RecorderTuning>();
    const rec::StartEnv env{**state, **handle, call.app.state<audio_engine::CaptureBackend>(),
                            topology ? topology->hub.get() : nullptr, tuning ? tuning->tune : nullptr};
    auto started = rec::start_recording(env, args.req);
    // Only an error text that is_stale_device_error recognises earns the second attempt. Any other
    // error falls through to the check below, as does a failure of the retry itself.
    if (!started && rec::is_stale_device_error(started.error().message())) {
        logging::warn(LOG_TARGET, "start_recording: stale device handle ({}); re-enumerating and retrying once", started.error().message());
        // The cache is cleared before the retry, because a second attempt working from the same
        // cached ids could meet the same stale device.
        core::settings::clear_mic_id_cache();
        (void)call.app.bus().emit(AUDIO_SOURCES_CHANGED, "null");
        started = rec::start_recording(env, args.req);
    }
    if (!started) return failure(started.error());

    auto& bus = call.app.bus();
    rec::emit_recording_state(bus, "recording");
    rec::emit_recording_snapshot(bus, started->status);
    app_core::library_events::emit_library_changed(bus, app_core::library_events::LibraryChangeKind::Added, started->status.session_id);
    // Copied out for the two tasks that need the folder. The status stays whole for the answer,
    // since only live is moved out of started.
    const fs::path root = started->status.session_root;
    // live may be empty, and then there is nothing to forward. After the move it belongs to the
    // forwarder and must not be read here again.
    if (started->live) spawn_live_event_forwarder(call.app, std::move(started->live));
    spawn_notice_drain(call.app, root);
    spawn_chunk_rotation(call.app, root);
    return started->status;
}

// Works on whatever take() hands over, and with nothing to take the answer is not_recording. The
// stop itself runs through on_stop_thread while this call waits for its result.
Answer stop_recording(Call& call) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    auto active = (*handle)->take();
    if (!active) return core::error_answer(AppError::not_recording());
    auto stopped = rec::on_stop_thread([&] { return rec::stop_recording(std::move(*active)); });
    // The result has two layers: this error means the stop thread did not deliver, the inner one
    // below means the stop itself failed.
    if (!stopped) return core::error_answer(stopped.error());
    // Sent before the inner result is looked at, so the page hears that the recording ended even
    // when the stop reports an error. The recording was already taken from the handle by then.
    rec::emit_stopped(call.app.bus());
    if (!*stopped) return core::error_answer(stopped->error());
    return Value(path_text(**stopped));
}

Answer cancel_recording(Call& call) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    auto active = (*handle)->take();
    if (!active) return core::error_answer(AppError::not_recording());
    // The lambda returns true only to give on_stop_thread a value to carry. Nobody reads it;
    // cancelled is tested for an error alone.
    auto cancelled = rec::on_stop_thread([&] {
        rec::cancel_recording(std::move(*active));
        return true;
    });
    if (!cancelled) return core::error_answer(cancelled.error());
    rec::emit_stopped(call.app.bus());
    return null_answer();
}

// Pause and resume: the new state's label, then its events.
Answer change_state(Call& call, bool pause) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    auto label = pause ? rec::pause_recording(**state, **handle) : rec::resume_recording(**state, **handle);
    if (!label) return core::error_answer(label.error());
    // Reached only after the change succeeded, so a refused pause or resume sends no event. The
    // short state goes out first, then the full snapshot.
    rec::emit_recording_state(call.app.bus(), pause ? "paused" : "recording");
    rec::publish_recording_snapshot(**handle, call.app.bus());
    return Value(ordered_json(*label));
}

Answer pause_recording(Call& call) { return change_state(call, true); }
Answer resume_recording(Call& call) { return change_state(call, false); }

// An empty optional is a normal answer here, not an error; only an unmanaged handle fails.
Outcome<std::optional<std::string>> current_recording(Call& call) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    return rec::current_recording(**handle);
}

Outcome<std::optional<records::RecordingStatus>> recording_snapshot(Call& call) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    return rec::recording_snapshot(**handle);
}

Answer set_mic_muted(Call& call, const MutedArgs& args) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    return error_or_null(rec::set_mic_muted(**handle, args.value));
}

// Needs the application state and the capture backend besides the handle, unlike muting, which
// works on the handle alone.
Answer switch_recording_mic(Call& call, const SourceArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    return error_or_null(rec::switch_recording_mic(**state, **handle, call.app.state<audio_engine::CaptureBackend>(), args.value));
}

// check_rotation does the check with the caller's value, and announce_rotation turns its outcome
// into the answer. A failed check returns before anything is announced.
Answer maybe_rotate_chunk(Call& call, const RotationArgs& args) {
    auto handle = handle_of(call);
    if (!handle) return std::unexpected(handle.error());
    auto checked = rec::check_rotation(**handle, args.value);
    if (!checked) return core::error_answer(checked.error());
    return Value(ordered_json(announce_rotation(call.app, *checked)));
}

}  // namespace tamsu_app::commands
