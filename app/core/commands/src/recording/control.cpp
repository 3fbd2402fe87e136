// The control operations on the active recording: stop, pause, resume, status, mute, mic switch and
// chunk rotation.
#include <fmt/format.h>

#include <limits>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "app_core/perf.hpp"
#include "app_core/commands/recording/stop_thread.hpp"
#include "logging/log.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::recording {
namespace {

// A folder name that is empty or not valid UTF-8 gives no id. change_state then still returns the
// new state's label but leaves the manifest's segments untouched.
std::optional<std::string> session_id_of(const Recorder& recorder) {
    const auto name = recorder.folder().dir.filename().string();
    if (name.empty() || !text::valid_utf8(name)) return std::nullopt;
    return name;
}

std::string debug_form(const std::optional<std::string>& id) {
    return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

// Both times are capped at the largest signed value before the subtraction. A clock set back gives
// a negative result: now 100 and started 130 yield -30.
std::int64_t saturating_elapsed(std::uint64_t now, std::uint64_t started) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t a = static_cast<std::int64_t>(std::min(now, max));
    const std::int64_t b = static_cast<std::int64_t>(std::min(started, max));
    return a - b;  // both non-negative: cannot overflow
}

// Pause or resume: the recorder's step under the lock, the manifest's segments after it.
Result<std::string> change_state(const state::AppState& app, ActiveRecordingHandle& handle, bool pause) {
    std::string label;
    std::optional<std::string> id;
    {
        // The lock covers the recorder's step only; it ends with this block, so file work on the
        // manifest does not hold up the other commands.
        auto lock = handle.lock();
        auto& active = handle.slot(lock);
        if (!active) return std::unexpected(AppError::not_recording());
        auto& recorder = *active->recorder;
        auto changed = pause ? recorder.pause() : recorder.resume();
        if (!changed) return std::unexpected(AppError::recording(changed.error().message()));
        // Label and id are copied while the lock is held, since another thread may take the
        // recording out of its slot once it is released.
        label = std::string(state_label(recorder.state()));
        id = session_id_of(recorder);
        logging::info(LOG_TARGET, "recording: {} session {}", pause ? "paused" : "resumed", debug_form(id));
    }
    if (id) {
        const fs::path dir = paths::session_dir(app.profile_dir(), *id);
        const auto now = machine::unix_now();
        auto segments = pause ? close_open_segment(dir, now) : open_next_segment(dir, now);
        // An error here concerns the manifest only: the recorder has already changed state and
        // stays in it.
        if (!segments) return std::unexpected(segments.error());
    }
    return label;
}

}  // namespace

// Consumes the recording: the caller must already have taken it out of the handle, and the
// recorder is handed on to Recorder::stop. The recording flag is cleared first, so it is off even
// when the stop fails.
Result<fs::path> stop_recording(ActiveRecording active) {
    perf::set_recording(false);
    // Measured before the stop, so the time spent finishing the recorder is not counted.
    const std::int64_t elapsed = saturating_elapsed(machine::unix_now(), active.started_at_unix_seconds);
    const std::string label = active.live_mode_label;
    auto stopped = Recorder::stop(std::move(active.recorder));
    if (!stopped) return std::unexpected(AppError::recording(stopped.error().message()));
    logging::info(LOG_TARGET, "recording: stopped after {}s (live={}) -> {}", elapsed, label, stopped->string());
    return std::move(*stopped);
}

Result<std::string> pause_recording(const state::AppState& app, ActiveRecordingHandle& handle) {
    return change_state(app, handle, true);
}

Result<std::string> resume_recording(const state::AppState& app, ActiveRecordingHandle& handle) {
    return change_state(app, handle, false);
}

std::optional<std::string> current_recording(ActiveRecordingHandle& handle) {
    auto lock = handle.lock();
    const auto& active = handle.slot(lock);
    if (!active) return std::nullopt;
    return std::string(state_label(active->recorder->state()));
}

std::optional<records::RecordingStatus> recording_snapshot(ActiveRecordingHandle& handle) {
    auto lock = handle.lock();
    const auto& active = handle.slot(lock);
    if (!active) return std::nullopt;
    return status_of(*active);
}

// The snapshot lock is held over both reading and emitting, so two publishers cannot send their
// snapshots in the reverse of the order they were read. It is taken before the handle's lock,
// which recording_snapshot releases before the emit. Nothing is sent when no recording is active.
void publish_recording_snapshot(ActiveRecordingHandle& handle, events::EventBus& bus) {
    auto order = handle.snapshot_lock();
    if (auto status = recording_snapshot(handle)) emit_recording_snapshot(bus, status);
}

Result<> set_mic_muted(ActiveRecordingHandle& handle, bool muted) {
    auto lock = handle.lock();
    auto& active = handle.slot(lock);
    if (!active) return std::unexpected(AppError::not_recording());
    if (!active->recorder->set_mic_muted(muted)) return std::unexpected(AppError::recording("couldn't change mic gain"));
    return {};
}

Result<> switch_recording_mic(const state::AppState& app, ActiveRecordingHandle& handle,
                              const std::shared_ptr<audio_engine::CaptureBackend>& audio, std::uint32_t source_id) {
    if (!audio)
        return std::unexpected(AppError::recording("list sources: " + audio_engine::AudioEngineError::not_implemented("no sound server").display()));
    // Listed before the handle is locked, so a slow sound server does not block the other
    // controls. A recording may end meanwhile, which is why the slot is checked afterwards.
    auto sources = audio->list_sources();
    if (!sources) return std::unexpected(AppError::recording("list sources: " + sources.error().display()));
    const audio_engine::SourceInfo* source = nullptr;
    for (const auto& s : *sources)
        if (s.id == source_id) source = &s;
    if (!source) return std::unexpected(AppError::recording(fmt::format("mic source {} not found", source_id)));

    auto lock = handle.lock();
    auto& active = handle.slot(lock);
    if (!active) return std::unexpected(AppError::not_recording());
    const bool processed = active->recorder->mic_voice_processed();
    const auto levels = ::recording::speech_levels::load(app.profile_dir());
    const auto targets = mic_level_targets(levels, source->description, processed);
    auto switched = active->recorder->switch_mic(*source, targets.speech_env_min_seed, targets.silence_threshold);
    if (!switched) return std::unexpected(AppError::recording(switched.error().message()));
    return {};
}

// Passes on only the rotated flag. A recording stopped for a full disk also gives false here;
// check_rotation tells the two apart by the stopped folder.
Result<bool> maybe_rotate_chunk(ActiveRecordingHandle& handle, std::uint64_t interval_secs) {
    auto checked = check_rotation(handle, interval_secs);
    if (!checked) return std::unexpected(checked.error());
    return checked->rotated;
}

// Gives an empty result when nothing records, the rotated flag when the recorder answered, or the
// stopped folder when the disk is full. Other rotation errors are returned and leave the recording
// active.
Result<RotationCheck> check_rotation(ActiveRecordingHandle& handle, std::uint64_t interval_secs) {
    std::optional<ActiveRecording> full;
    {
        auto lock = handle.lock();
        auto& active = handle.slot(lock);
        if (!active) return RotationCheck{};
        if (active->recorder->writes_met_full_disk()) {
            logging::warn(LOG_TARGET, "recording: the disk is full (the audio could not be written); stopping with what was written");
        } else {
            auto rotated = active->recorder->rotate_chunk(interval_secs);
            if (rotated) return RotationCheck{*rotated, std::nullopt};
            if (!rotated.error().disk_full()) return std::unexpected(AppError::recording(rotated.error().message()));
            logging::warn(LOG_TARGET, "recording: the disk is full ({}); stopping with what was written", rotated.error().message());
        }
        full = std::move(active);
        // Moving from an optional leaves it engaged, so the slot must be emptied by hand;
        // otherwise other commands would find a recording whose recorder is gone.
        active.reset();
    }
    // On a thread of its own, as the stop command runs it.
    auto stopped = on_stop_thread([&] { return stop_recording(std::move(*full)); });
    // Two layers of failure: the outer one from running the stop on its thread, the inner one from
    // the stop itself.
    if (!stopped) return std::unexpected(stopped.error());
    if (!*stopped) return std::unexpected(stopped->error());
    return RotationCheck{false, std::move(**stopped)};
}

}  // namespace app_core::commands::recording
