/*
 * Runs the background coroutines that accompany a recording: one forwards live updates to the
 * event bus, one drains the recorder's notices, and one checks for chunk rotation. The last two
 * poll the shared recording handle under its lock and end once it no longer holds the folder they
 * were started for; the forwarder ends when its channel yields nothing more. Every spawned task is
 * counted in a group, which wait_recording_tasks waits on. Notices from the drain and from a
 * rotation stopped by a full disk both go out through forward_notices.
 */
#include "tamsu_app/recording_tasks.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

#include "app_core/bt_prefs.hpp"
#include "app_core/commands/recording/stop_thread.hpp"
#include "background/work.hpp"
#include "logging/log.hpp"
#include "tamsu_app/runtime.hpp"

namespace tamsu_app {
namespace {

namespace rec = app_core::commands::recording;
namespace update = recording::live_pipeline::update;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view LOG_TARGET = "tamsu_app";

// Calls the task's done callback however the coroutine ends.
struct DoneOnExit {
    // May be empty, in which case nothing is called.
    TaskDone done;
    ~DoneOnExit() {
        if (done) done();
    }
};

// A managed RecordingTaskTiming overrides the defaults. Tasks copy it once at their start, so a
// later change does not reach those already running.
RecordingTaskTiming timing_of(AppHandle& app) {
    auto t = app.state<RecordingTaskTiming>();
    return t ? *t : RecordingTaskTiming{};
}

// Suspends the coroutine instead of blocking a runtime thread; the timer lives in the coroutine's
// frame until the wait is over.
asio::awaitable<void> sleep_for(std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
}

// Whether the handle still holds the recording of `root`.
bool still_recording(AppHandle& app, const std::filesystem::path& root) {
    auto handle = app.state<rec::ActiveRecordingHandle>();
    if (!handle) return false;
    auto lock = handle->lock();
    const auto& active = handle->slot(lock);
    return active && active->recorder->folder().dir == root;
}

// Whether the recording's audio writes met a full disk: then the rotation check runs at once and ends it.
bool writes_met_full_disk(AppHandle& app) {
    auto handle = app.state<rec::ActiveRecordingHandle>();
    if (!handle) return false;
    auto lock = handle->lock();
    const auto& active = handle->slot(lock);
    return active && active->recorder->writes_met_full_disk();
}

// The label changes under the lock, and the snapshot is published after the inner scope has
// released it, because publishing is given the handle itself. Without an active recording nothing
// is published.
void engine_switched(AppHandle& app, const std::string& model) {
    auto handle = app.state<rec::ActiveRecordingHandle>();
    if (!handle) return;
    {
        auto lock = handle->lock();
        auto& active = handle->slot(lock);
        if (!active) return;
        active->live_mode_label = model;
    }
    rec::publish_recording_snapshot(*handle, app.bus());
}

void forward_one(AppHandle& app, const rec::LiveUpdate& event) {
    const auto& kind = event.kind.value;
    if (const auto* level = std::get_if<update::MicLevel>(&kind)) {
        // JSON has no NaN or infinity, so a peak that is not finite is sent as null.
        const json peak = std::isfinite(level->peak) ? json(static_cast<double>(level->peak)) : json(nullptr);
        (void)app.bus().emit(MIC_LEVEL_EVENT, json{{"peak", peak}}.dump());
        return;
    }
    if (const auto* silent = std::get_if<update::MicSilent>(&kind)) {
        logging::warn(LOG_TARGET, "live event forwarder: mic silent after {}ms", silent->elapsed_ms);
        if (auto sent = app.bus().emit(MIC_SILENT_EVENT, json{{"elapsed_ms", silent->elapsed_ms}}.dump()); !sent)
            logging::warn(LOG_TARGET, "failed to emit recording:mic-silent: {}", sent.error());
        return;
    }
    if (const auto* switched = std::get_if<update::EngineSwitched>(&kind)) {
        engine_switched(app, switched->model);
        return;
    }
    // Updates that yield no segment payload are dropped here without a log line.
    auto payload = rec::live_segment_payload(event);
    if (!payload) return;
    logging::debug(LOG_TARGET, "live event forwarder: emitting {} event for track={}", payload->kind["type"].get<std::string>(),
                   payload->track);
    if (auto sent = app.bus().emit(rec::TRANSCRIPT_SEGMENT, rec::segment_payload_json(*payload)); !sent)
        logging::warn(LOG_TARGET, "failed to emit transcript:segment: {}", sent.error());
}

// The receiver and the callback are moved into the coroutine's frame, but `app` stays a reference
// and must outlive the task.
asio::awaitable<void> live_event_forwarder(AppHandle& app, rec::LiveUpdateReceiver events, TaskDone done) {
    DoneOnExit on_exit{std::move(done)};
    logging::info(LOG_TARGET, "live event forwarder: started");
    while (auto event = co_await events.receive()) forward_one(app, *event);
    logging::info(LOG_TARGET, "live event forwarder: exited");
}

asio::awaitable<void> notice_drain(AppHandle& app, std::filesystem::path root, TaskDone done) {
    // Declared first, so it is destroyed last among the locals: the task has let go of its handle
    // pointer by the time the callback runs.
    DoneOnExit on_exit{std::move(done)};
    const auto period = timing_of(app).drain_period;
    auto handle = app.state<rec::ActiveRecordingHandle>();
    for (;;) {
        co_await sleep_for(period);
        if (!handle) break;
        std::vector<recording::RecorderNotice> notices;
        {
            auto lock = handle->lock();
            // Under the lock, so a look is seen on one side of a take-out.
            logging::debug(LOG_TARGET, "notice drain: looking");
            auto& active = handle->slot(lock);
            // Comparing folders matters when a new recording starts between two looks: the drain
            // of the old one then finds another folder and ends, instead of taking notices that
            // belong to the new one's drain.
            if (!active || active->recorder->folder().dir != root) break;
            notices = active->recorder->drain_notices();
        }
        // Runs after the lock is released, so storing preferences and emitting events do not hold
        // up other users of the recording.
        forward_notices(app, notices);
    }
    logging::info(LOG_TARGET, "notice drain: exited");
}

asio::awaitable<void> chunk_rotation(AppHandle& app, std::filesystem::path root, TaskDone done) {
    DoneOnExit on_exit{std::move(done)};
    const auto timing = timing_of(app);
    auto handle = app.state<rec::ActiveRecordingHandle>();
    // Looks as often as the drain, so the task ends as soon after a stop as the drain does.
    const auto step = std::min(timing.drain_period, timing.rotation_period);
    // Counts steps, not clock time. With a drain period of 250 ms and a rotation period of 1000 ms
    // the step is 250, and the check runs on the fourth look; a full disk seen on the second look
    // brings it forward to that one.
    auto waited = std::chrono::milliseconds(0);
    for (;;) {
        co_await sleep_for(step);
        if (!handle || !still_recording(app, root)) break;
        waited += step;
        if (waited < timing.rotation_period && !writes_met_full_disk(app)) continue;
        waited = std::chrono::milliseconds(0);
        // Closing a chunk waits for its last frames: off the runtime's threads.
        std::move_only_function<rec::Result<rec::RotationCheck>()> check = [handle, interval = timing.rotation_interval_secs] {
            return rec::check_rotation(*handle, interval);
        };
        auto rotated = co_await runtime::run_blocking<rec::Result<rec::RotationCheck>>(std::move(check));
        // A failed check is logged and the loop goes on, so the next due check tries again.
        if (!rotated) logging::warn(LOG_TARGET, "chunk rotation: {}", rotated.error().message());
        else (void)announce_rotation(app, *rotated);
    }
    logging::info(LOG_TARGET, "chunk rotation: exited");
}

// The recording tasks still running, so that a tool can wait for them before its handle goes away.
background::Group& running() {
    static auto* r = new background::Group;  // outlives a task still ending at exit
    return *r;
}

// Wraps the callback so that the ticket ends only after it has returned; a wait on the group thus
// covers the callbacks too. The ticket is made while the spawn call's arguments are built, before
// the coroutine is started. It is shared so that the closure can be copied.
TaskDone counted(TaskDone done) {
    auto ticket = std::make_shared<background::Ticket>("recording task", &running());
    return [done = std::move(done), ticket = std::move(ticket)] {
        if (done) done();
        ticket->end();
    };
}

// Nobody receives the coroutine's result; its end shows only through the done callback.
template <class Task>
void spawn(Task task) {
    asio::co_spawn(runtime::executor(), std::move(task), asio::detached);
}

// Sets `error` only on failure and never clears it. An empty string is a valid field value, so
// callers must test `error` and not the returned text.
std::string text_field(const json& v, const char* key, std::string& error) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) {
        error = std::string("missing text field `") + key + "`";
        return {};
    }
    return it->get<std::string>();
}

}  // namespace

void spawn_live_event_forwarder(AppHandle& app, rec::LiveUpdateReceiver events, TaskDone done) {
    spawn(live_event_forwarder(app, std::move(events), counted(std::move(done))));
}

void spawn_notice_drain(AppHandle& app, std::filesystem::path session_root, TaskDone done) {
    spawn(notice_drain(app, std::move(session_root), counted(std::move(done))));
}

void spawn_chunk_rotation(AppHandle& app, std::filesystem::path session_root, TaskDone done) {
    spawn(chunk_rotation(app, std::move(session_root), counted(std::move(done))));
}

// The stopped event goes out before the disk-full warning, so listeners learn of the end first and
// of its reason second. The result tells only whether a chunk was rotated.
bool announce_rotation(AppHandle& app, const rec::RotationCheck& check) {
    if (check.stopped_disk_full) {
        rec::emit_stopped(app.bus());
        forward_notices(app, {recording::notice::DiskFull{}});
    }
    return check.rotated;
}

bool wait_recording_tasks(std::chrono::milliseconds bound) {
    return running().wait_idle(bound);
}

// A codec downshift has no payload, as it is not shown as a warning. Otherwise `kind` comes first,
// followed by the fields of the two notices that carry any; ordered_json keeps that insertion
// order in the dumped text.
std::optional<ordered_json> audio_warning_payload(const recording::RecorderNotice& notice) {
    if (std::holds_alternative<recording::notice::CodecDownshifted>(notice)) return std::nullopt;
    ordered_json out;
    out["kind"] = std::string(recording::notice_kind(notice));
    if (const auto* over = std::get_if<recording::notice::MicFailedOver>(&notice)) {
        out["to"] = over->to;
        out["id"] = over->id;
    } else if (const auto* failed = std::get_if<recording::notice::ReconnectFailed>(&notice)) {
        out["track"] = std::string(audio_engine::to_string(failed->track));
    }
    return out;
}

// Codec downshifts are turned into a stored preference, for which AppState must be managed, and
// send no event. The other notices are logged and emitted in the order given.
void forward_notices(AppHandle& app, const std::vector<recording::RecorderNotice>& notices) {
    auto state = app.state<app_core::state::AppState>();
    for (const auto& notice : notices) {
        if (const auto* codec = std::get_if<recording::notice::CodecDownshifted>(&notice)) {
            if (state) app_core::bt_prefs::set_cvsd_preference(state->profile_dir(), codec->mac_stem);
            logging::info(LOG_TARGET, "bt prefs: {} pinned to CVSD on this machine", codec->mac_stem);
            continue;
        }
        recording::log_forwarded_notice(notice);
        if (auto payload = audio_warning_payload(notice)) (void)app.bus().emit(AUDIO_WARNING, payload->dump());
    }
}

// Builds a notice from JSON, with the first problem found as the error text. It accepts codec
// downshifts as well, although audio_warning_payload never writes them. Unknown extra fields are
// ignored.
std::expected<recording::RecorderNotice, std::string> parse_notice(const json& value) {
    namespace n = recording::notice;
    if (!value.is_object()) return std::unexpected(std::string("a notice is a JSON object"));
    std::string error;
    const std::string kind = text_field(value, "kind", error);
    if (!error.empty()) return std::unexpected(error);
    if (kind == "codec-downshifted") {
        std::string stem = text_field(value, "mac_stem", error);
        if (!error.empty()) return std::unexpected(error);
        return n::CodecDownshifted{std::move(stem)};
    }
    if (kind == "mic-failed-over") {
        std::string to = text_field(value, "to", error);
        auto id = value.find("id");
        // Tested before `id`, so an object lacking both fields is reported for `to`.
        if (!error.empty()) return std::unexpected(error);
        // Only a non-negative integer passes: -1, 7.0 and "7" all count as a missing field.
        if (id == value.end() || !id->is_number_unsigned()) return std::unexpected(std::string("missing number field `id`"));
        return n::MicFailedOver{std::move(to), id->get<std::uint32_t>()};
    }
    if (kind == "reconnect-failed") {
        const std::string track = text_field(value, "track", error);
        if (!error.empty()) return std::unexpected(error);
        // The match is case-sensitive. Once other texts are refused here, whatever is not "Mic"
        // below can only be "System".
        if (track != "Mic" && track != "System") return std::unexpected("unknown track `" + track + "`");
        return n::ReconnectFailed{track == "Mic" ? audio_engine::CaptureTrack::Mic : audio_engine::CaptureTrack::System};
    }
    // The notices without fields, found by their kind text.
    const recording::RecorderNotice plain[] = {n::MicMutedExternally{}, n::MicVeryQuiet{}, n::MicRetrying{}, n::MicDeadAir{},
                                               n::MicHeldByCall{}, n::MicRecovered{}, n::SystemAudioLost{}, n::SystemAudioRecovered{},
                                               n::DiskFull{}};
    // Matching through notice_kind keeps these texts in one place. A new notice without fields
    // must be added to the array, or its kind is reported as unknown.
    for (const auto& p : plain)
        if (recording::notice_kind(p) == kind) return p;
    return std::unexpected("unknown notice kind `" + kind + "`");
}

}  // namespace tamsu_app
