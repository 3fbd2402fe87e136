// A real recording through the recorder: capture from the running sound server into a new session folder
// of the profile, with optional rotation and a pause, then stop; prints the session folder.
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>

#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/commands/recording/live_engine.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "audio_engine/topology.hpp"
#include "live_asr/engine.hpp"
#include "logging/log.hpp"
#include "platform_linux/logind_inhibit.hpp"
#include "recording/archive/compress.hpp"
#include "recording/audio_args.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/manifest.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace rec = recording::recorder;
namespace pl = app_core::commands::pipeline;

// Makes a real recording from the sound server and prints the session folder with the notices
// gathered on the way. record_session checks the options, picks a microphone and fills one
// RecorderConfig, which is moved into Recorder::start, so all setup has to come before that call.
// A loop then polls the recorder about every 50 ms for notices and live updates and issues the
// pause, resume and rotation steps. Leaving the loop, by time, full disk or error, leads to
// Recorder::stop.
constexpr std::string_view kUsage =
    "usage: record-session --profile DIR --seconds N [--mic ID] [--pause-at S --resume-at S] [--rotate-every S] "
    "[--server ADDR] [--live auto|ENGINES [--updates FILE]] [--metrics] [--ahead [--stub-asr TEXT]]";

// The microphone asked for, else the default one, else the first listed.
std::expected<audio_engine::SourceInfo, std::string> pick_mic(audio_engine::CaptureBackend& backend,
                                                              std::optional<std::uint32_t> id) {
    auto sources = backend.list_sources();
    if (!sources) return std::unexpected("list sources: " + sources.error().display());
    // An id that was asked for is binding: when it does not resolve, the command fails rather than
    // recording from another microphone.
    if (id) {
        auto found = audio_engine::resolve_source(*sources, *id);
        if (!found) return std::unexpected(found.error().display());
        return *found;
    }
    const auto fallback = backend.default_input();
    // With no default named, the first source that is not a monitor matches here. The second loop
    // matters when the default is named but is not among the listed microphones, for instance
    // because it is a monitor.
    for (const auto& s : *sources)
        if (!s.is_monitor && (!fallback || s.key == *fallback)) return s;
    for (const auto& s : *sources)
        if (!s.is_monitor) return s;
    return std::unexpected(std::string("no microphone listed"));
}

// Comma-separated live engines, primary first; "auto": the live-engine builder over the profile's models
// (record-only when it finds none).
std::expected<recording::live_pipeline::LiveMode, std::string> live_mode(const std::string& list, const std::string& profile) {
    if (list == "auto") {
        app_core::models::register_model_catalog();
        const app_core::state::AppState app(profile);
        auto choice = app_core::commands::recording::build_live_engine(app.load_machine_settings(), app_core::paths::models_dir(profile), {});
        // Finding no engine is not an error here: the recording starts with live lines off.
        return choice ? choice->live_mode() : recording::live_pipeline::LiveMode::off();
    }
    std::vector<recording::live_pipeline::EngineRef> engines;
    std::size_t from = 0;
    // The bound is inclusive so that an empty list or a trailing comma gives an empty name, which
    // is refused below. For "speechanalyzer," the comma is at 14, from becomes 15, equal to the
    // size, and the next name is empty. Without the comma, from ends one past the size and the
    // loop stops.
    while (from <= list.size()) {
        const auto comma = std::min(list.find(',', from), list.size());
        const auto name = list.substr(from, comma - from);
        if (name != "speechanalyzer") return std::unexpected("unknown live engine: " + name);
        engines.push_back(std::make_shared<live_asr::SpeechAnalyzerEngine>());
        from = comma + 1;
    }
    // front() is valid because the loop runs at least once and each pass either adds an engine or
    // returns. The erase drops the moved-from entry, leaving the other engines in the order given.
    auto primary = std::move(engines.front());
    engines.erase(engines.begin());
    return recording::live_pipeline::LiveMode::realtime(std::move(primary), std::move(engines));
}

int record_session(const Args& args) {
    const auto* profile = option(args, "--profile");
    const auto seconds = seconds_option(args, "--seconds");
    const auto pause_at = seconds_option(args, "--pause-at");
    const auto resume_at = seconds_option(args, "--resume-at");
    const auto rotate_every = seconds_option(args, "--rotate-every");
    // Tells an unreadable id from an absent one; without this the first would quietly fall back to
    // the default microphone.
    const bool bad_mic = option(args, "--mic") && !id_option(args, "--mic");
    // Pause and resume must be given together, and resume may equal pause but not precede it. A
    // rotation under one second is refused, which keeps 0 free to mean no rotation further down.
    if (!profile || !seconds || bad_mic || pause_at.has_value() != resume_at.has_value() ||
        (pause_at && *resume_at < *pause_at) || (option(args, "--rotate-every") && (!rotate_every || *rotate_every < 1)))
        return fail(kUsage);

    auto backend = capture_backend(args);
    auto mic = pick_mic(*backend, id_option(args, "--mic"));
    if (!mic) return fail(mic.error());
    // Device events reach the supervisor when the server's watcher runs; a recording goes on without them.
    auto hub = audio_engine::topology::start_topology_hub(*backend);
    if (!hub) logging::warn("tamsu_dev", "no device events: {}", hub.error().display());

    const auto system = audio_engine::loopback_source();
    rec::RecorderConfig config;
    config.session_id = records::new_meeting_id();
    config.session_dir = app_core::paths::session_dir(*profile, config.session_id);
    config.mic_key = mic->key.value;
    config.mic_node_name = mic->node_name;
    config.mic_description = mic->description;
    config.mic_source_id = mic->id;
    config.system_node_name = system.node_name;
    config.system_description = system.description;
    config.system_source_id = system.id;
    // The hub is a local declared before the recorder, so it is destroyed after it and the pointer
    // stays valid for the whole recording.
    config.topology_hub = hub ? hub->get() : nullptr;
    config.backend = backend;
    config.sleep_blocker = platform_linux::make_logind_sleep_blocker();
    config.metrics_enabled = has_flag(args, "--metrics");  // metrics.jsonl in the session folder
    if (const auto* live = option(args, "--live")) {
        auto mode = live_mode(*live, *profile);
        if (!mode) return fail(mode.error());
        config.live_mode = std::move(*mode);
    }
    if (has_flag(args, "--ahead")) {
        // The chunks' passes as they close (their denoising when the profile's finalize will denoise);
        // without live lines to promote, their transcription too.
        config.archive_ahead_kbps = recording::compress::kMeetingOpusKbps;
        app_core::state::AppState app(*profile);
        config.denoise_ahead = app.load_machine_settings().denoise_enabled;
        if (!option(args, "--live")) {
            app_core::models::register_model_catalog();
            // The stub is put into the app's services before transcribe_ahead is given the app.
            // The option is read only with --ahead and without --live.
            if (const auto* stub = option(args, "--stub-asr"))
                pl::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), *stub)));
            config.transcribe_ahead = pl::transcribe_ahead(app);
        }
    }
    std::ofstream updates_out;
    if (const auto* path = option(args, "--updates")) {
        // Opened before the recorder starts, so a bad path fails without a recording. Appending
        // keeps the lines of earlier runs.
        updates_out.open(*path, std::ios::app | std::ios::binary);
        if (!updates_out) return fail("cannot open the updates file: " + *path);
    }
    auto started = rec::Recorder::start(std::move(config));
    if (!started) return fail(started.error().message());
    auto& recorder = **started;
    // Taken out of the recorder so that it can still be read after stop has consumed the recorder.
    auto updates = recorder.take_live_updates();
    // Updates are taken even when no file was asked for, and then dropped, so they do not pile up.
    // The flush after each line lets a reader follow the file during the recording.
    auto drain_updates = [&] {
        while (auto u = updates.try_take()) {
            if (updates_out.is_open()) updates_out << recording::live_pipeline::to_json(*u) << '\n' << std::flush;
        }
    };

    const auto begun = SteadyClock::now();
    auto at = [&](double s) { return begun + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s)); };
    // Rounds up to whole seconds: 2.5 becomes 3.
    const auto interval = rotate_every ? static_cast<std::uint64_t>(std::ceil(*rotate_every)) : 0;
    // Latches that let each step happen once. With both times at 5, the pause comes in the first
    // pass at or after 5 s and the resume in the next one.
    bool paused = false, resumed = false;
    std::vector<std::string> notices;  // what the interface would have been told, in the log's form
    while (SteadyClock::now() < at(*seconds)) {
        for (const auto& n : recorder.drain_notices()) notices.push_back(recording::debug_string(n));
        drain_updates();
        // Starts as success, so a pass that takes no step is not read as an error.
        std::expected<void, recording::RecordingError> step;
        if (pause_at && !paused && SteadyClock::now() >= at(*pause_at)) {
            paused = true;
            step = recorder.pause();
        } else if (resume_at && paused && !resumed && SteadyClock::now() >= at(*resume_at)) {
            resumed = true;
            step = recorder.resume();
        } else if (interval > 0) {
            if (auto rotated = recorder.rotate_chunk(interval); !rotated) step = std::unexpected(rotated.error());
        }
        const bool writes_full = recorder.writes_met_full_disk();
        // When writes_full is false, the second test has proved that step holds an error, so the
        // message below may read it.
        if (writes_full || (!step && step.error().disk_full())) {
            // A full disk ends the recording as a stop does, with what was written.
            logging::warn("tamsu_dev", "recording stopped: the disk is full ({})",
                          writes_full ? "the audio could not be written" : step.error().message());
            notices.push_back(recording::debug_string(recording::notice::DiskFull{}));
            break;
        }
        // Any other failure still stops the recorder first; the result of that stop is dropped in
        // favour of the error that caused it.
        if (!step) {
            (void)rec::Recorder::stop(std::move(*started));
            return fail(step.error().message());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto dir = rec::Recorder::stop(std::move(*started));
    // Collects the updates that came after the loop's last pass, including those produced while
    // stopping.
    drain_updates();
    if (!dir) return fail(dir.error().message());
    return print(nlohmann::ordered_json{{"session_dir", dir->string()}, {"notices", notices}}.dump());
}

}  // namespace
}  // namespace tamsu_dev

// This help text is separate from kUsage, so a changed option has to be edited in both.
void tamsu_dev::register_recorder(Registry& r) {
    r.add("record-session",
        "record-session --profile DIR --seconds N [--mic ID] [--pause-at S --resume-at S] "
        "[--rotate-every S] [--server ADDR] [--live auto|ENGINES [--updates FILE]] [--metrics] [--ahead [--stub-asr TEXT]]  "
        "(a real session through the recorder; prints its folder)",
        record_session);
}
