// Start, pause, resume and stop of a recording, and the operations that steer a running one.
#include <utility>

#include "logging/log.hpp"
#include "recording/echo/aec_decision.hpp"
#include "recording/passes/chunk_worker.hpp"
#include "recording/recorder/manifest_at_stop.hpp"
#include "recording/mic/mic_mute.hpp"
#include "recording/mic/mic_switch.hpp"
#include "recording/recorder/control_handle.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording/recorder/routing_watch.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::recorder {
namespace {

constexpr std::string_view kTarget = "recording::recorder";
// A regular stop gives the live pipeline more time to finish than the teardown does.
constexpr auto kLiveStopBound = std::chrono::seconds(10);
constexpr auto kLiveTeardownBound = std::chrono::seconds(5);

// Stores the decision already made, not the override: an automatic choice is recorded as always or
// disabled too.
SessionStart session_start(const RecorderConfig& c, std::int64_t created_at, bool aec) {
    return SessionStart{.session_id = c.session_id,
                        .created_at_unix_seconds = created_at,
                        .sample_rate = c.sample_rate,
                        .mic_source_id = c.mic_source_id,
                        .mic_source_node_name = c.mic_node_name,
                        .mic_source_description = c.mic_description,
                        .system_source_id = c.system_source_id,
                        .system_source_node_name = c.system_node_name,
                        .system_source_description = c.system_description,
                        .aec_mode = aec ? records::AecMode::always : records::AecMode::disabled};
}

}  // namespace

// Released by the teardown in the order of its members' declaration below, reversed where the teardown says so.
struct Recorder::Running {
    // The recorder's control_ points to the same handle, so both have to be dropped before it can
    // go away.
    std::shared_ptr<ControlHandle> capture;
    std::optional<RoutingWatch> routing_watch;
    std::optional<inhibit::SleepInhibitor> inhibitor;
    // Shared by the chunk worker, the routing watch and the supervisor. The worker reads it
    // through a callback, so it sees changes made after it was built.
    std::shared_ptr<std::atomic<bool>> speaker_output_seen = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    // Copies of the senders given to capture. pause removes the taps from capture, and resume puts
    // them back from here.
    std::optional<audio_engine::TapSender> mic_tap;
    std::optional<audio_engine::TapSender> system_tap;
    std::optional<live_pipeline::LivePipelineHandle> live;
    MicSwitchCells mic_cells;
    std::optional<audio_engine::topology::Subscription> subscription;
    std::optional<supervisor::SupervisorHandle> supervisor;
    std::optional<MicMute> mute;
    std::chrono::milliseconds capture_stop_bound{10000};
    // Members are destroyed in reverse order, so if the worker is still there it goes first when
    // Running is destroyed.
    std::unique_ptr<ChunkWorker> ahead;

    bool voice_processed() const { return capture && capture->mic_voice_processed(); }
};

// boundary_ reads folder.dir before folder_ moves the folder away. Members are initialised in the
// order the class declares them, so boundary_ must stay declared ahead of folder_.
Recorder::Recorder(SessionFolder folder, std::shared_ptr<CaptureControl> control, Clock clock)
    : boundary_(folder.dir), folder_(std::move(folder)), control_(std::move(control)), clock_(std::move(clock)) {}

Recorder::~Recorder() { teardown(); }

// Builds a recording from the outside in: session folder and heartbeat, worker and watches,
// capture, live pipeline, supervisor, and the first chunk last. Once the Recorder exists, an early
// return destroys it, and its destructor releases whatever was already started.
std::expected<std::unique_ptr<Recorder>, RecordingError> Recorder::start(RecorderConfig config) {
    auto backend = config.backend;
    auto classify = [backend]() -> audio_engine::EngineResult<audio_engine::OutputClass> {
        if (!backend) return std::unexpected(audio_engine::AudioEngineError::not_implemented("no sound server"));
        return backend->default_output_class();
    };
    const bool aec = aec_wanted(config.aec_override, classify);
    // Decides whether the routing is watched, whether echo cancellation is requested from the
    // system and whether the supervisor may change the live setting. An explicit override turns
    // all three off.
    const bool automatic = config.aec_override == records::AecModeOverride::auto_;
    const std::int64_t created_at = config.created_at_unix_seconds.value_or(system_unix_seconds());

    const syncsafe::Boundary creating(config.session_dir);
    auto folder = create_session(config.session_dir, first_manifest(session_start(config, created_at, aec)));
    if (!folder) return std::unexpected(folder.error());
    std::unique_ptr<Recorder> r(new Recorder(std::move(*folder), nullptr));
    // Written before any device is opened, so a session that is still starting already has a
    // heartbeat.
    if (auto beat = write_heartbeat(r->heartbeat_path()); !beat) return std::unexpected(beat.error());
    r->running_ = std::make_unique<Running>();
    Running& run = *r->running_;
    run.capture_stop_bound = config.capture_stop_bound;
    // Without a bitrate there is no worker, and after_chunk_closed does nothing.
    if (config.archive_ahead_kbps)
        run.ahead = std::make_unique<ChunkWorker>(
            r->folder_.dir, ChunkWorkerOptions{.archive_kbps = *config.archive_ahead_kbps,
                                               .echo_cancel = [seen = run.speaker_output_seen] { return seen->load(); },
                                               .transcribe = std::move(config.transcribe_ahead),
                                               .denoise = config.denoise_ahead});

    // Starts from the decision made above, so a recording that begins with echo cancellation
    // counts as having had speaker output. No chunk is open yet, so the worker can't have needed
    // the flag before this.
    run.speaker_output_seen->store(aec);
    auto live_aec_engaged = std::make_shared<std::atomic<bool>>(aec);
    auto watch = RoutingWatch::start({.write_heartbeat = [path = r->heartbeat_path()] { return write_heartbeat(path); },
                                      .classify_output = classify,
                                      .speaker_output_seen = run.speaker_output_seen,
                                      .watch_routing = automatic,
                                      .period = config.routing_period});
    if (!watch) return std::unexpected(watch.error());
    run.routing_watch = std::move(*watch);
    // An empty result is accepted: a recording goes on even if the machine may fall asleep.
    run.inhibitor = inhibit::SleepInhibitor::acquire(config.session_id, config.sleep_blocker);

    // Made before capture starts because capture, the live pipeline and the topology hub all send
    // into it; the receiving end goes to the supervisor further down.
    auto [events_tx, events_rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    auto capture = ControlHandle::start({.backend = backend,
                                         .events = events_tx,
                                         .mic_source_id = config.mic_source_id,
                                         .system_source_id = config.system_source_id,
                                         .sample_rate = config.sample_rate,
                                         .request_os_aec = automatic,
                                         .ready_wait = config.capture_ready_wait,
                                         .chunk_end_wait = config.chunk_end_wait});
    if (!capture) return std::unexpected(capture.error());  // the teardown releases what runs so far
    run.capture = std::move(*capture);
    r->control_ = run.capture;
    // A reference into the capture handle, valid while run.capture keeps that handle alive. The
    // flag itself is shared with the pipeline and the supervisor, which see later changes.
    const auto& voice_processed = run.capture->voice_processed_flag();

    auto [mic_tap_tx, mic_tap_rx] = audio_engine::channel<audio_engine::TapFrame>();
    auto [system_tap_tx, system_tap_rx] = audio_engine::channel<audio_engine::TapFrame>();
    // Copied before the originals are moved into set_taps on the way to capture.
    run.mic_tap = mic_tap_tx;
    run.system_tap = system_tap_tx;
    if (auto taps = run.capture->set_taps(std::move(mic_tap_tx), std::move(system_tap_tx)); !taps)
        return std::unexpected(RecordingError::audio_engine(taps.error()));

    auto [announce_tx, announce_rx] = audio_engine::channel<MicAnnouncement>();
    // One starting point for the pipeline, the mic switches and the supervisor, so the times they
    // measure from it can be compared.
    const auto started = std::chrono::steady_clock::now();
    auto known = std::make_shared<KnownDevices>();
    auto journal = std::make_shared<VolumeWriteJournal>();
    auto active = std::make_shared<SharedActiveMic>();
    active->mic = {config.mic_key, std::nullopt, config.mic_source_id};
    // The value at the start, used for the log, the level hint and the flight recorder's session
    // entry. What runs on gets the flag, since a mic switch may change it.
    const bool processed = voice_processed->load();
    if (processed)
        logging::info(kTarget,
                      "mic capture is OS voice-processed: echo cancellation happens in the capture path and the "
                      "software AEC stage never runs (override={})",
                      override_name(config.aec_override));
    const SpeechLevelHint hint =
        config.speech_levels ? config.speech_levels(config.mic_description, processed) : SpeechLevelHint{};
    auto seed = std::make_shared<SpeechSeed>();
    // Without a hint the default seed is used. The flight recorder gets hint.seed itself, so a
    // missing seed stays distinguishable from one that equals the default.
    seed->store(hint.seed.value_or(kDefaultSpeechSeed));
    auto flight = flight_recorder::FlightRecorder::open(config.metrics_enabled, config.session_dir);
    flight->record_session(config.mic_description, config.mic_source_id, config.system_description, config.sample_rate,
                           hint.seed, processed);

    auto [notices_tx, notices_rx] = audio_engine::channel<RecorderNotice>();
    const auto live_path = config.session_dir / "live_transcript.jsonl";
    auto live = live_pipeline::start({.supervisor_events = events_tx,
                                      .notices = notices_tx,
                                      .vocabulary = config.vocabulary,
                                      .live_transcript_path = live_path,
                                      .mic_key = config.mic_key,
                                      .mic_source_id = config.mic_source_id,
                                      .mic_switches = std::move(announce_rx),
                                      .mic_taps = std::move(mic_tap_rx),
                                      .system_taps = std::move(system_tap_rx),
                                      .known_devices = known,
                                      .volume_writes = journal,
                                      .mode = config.live_mode,
                                      .started = started,
                                      .speech_seed = seed,
                                      .live_aec_engaged = live_aec_engaged,
                                      .mic_voice_processed = voice_processed,
                                      .paused = run.paused,
                                      .flight_recorder = flight,
                                      .dead_air_floor = hint.silence_floor,
                                      .sample_rate = config.sample_rate,
                                      .backend = backend});
    // Reported as an I/O error at the live transcript, with the pipeline's code kept so that a
    // full disk can be recognised.
    if (!live) return std::unexpected(RecordingError::io(live_path, live.error().message(), live.error()));
    run.live = std::move(*live);
    // Holds the same active mic, seed and start time as the parts above, so a switch asked for by
    // the user and one made by the supervisor act on one state.
    run.mic_cells = MicSwitchCells{active, announce_tx, seed, run.live->shared(), flight, started};
    if (config.topology_hub) run.subscription = config.topology_hub->subscribe(events_tx);
    run.mute.emplace(backend);

    // The callbacks hold clones of the command sender, never the handle: once stop has ended the control
    // thread their sends fail and they answer false.
    auto send_command = [commands = run.capture->commands()](audio_engine::CaptureCommand c) {
        return audio_engine::send_control(commands, std::move(c));
    };
    supervisor::SupervisorContext ctx;
    ctx.events = std::move(events_rx);
    ctx.started = started;
    ctx.known_devices = known;
    ctx.active_mic = active;
    ctx.paused = run.paused;
    ctx.switch_mic = supervisor_switch_mic(
        run.mic_cells,
        [send_command](const audio_engine::SourceInfo& s) { return send_command(audio_engine::capture_command::SwitchMic{s}); },
        voice_processed, config.speech_levels);
    ctx.reopen_system = [send_command] { return send_command(audio_engine::capture_command::ReopenSystem{}).has_value(); };
    ctx.output_change_hook = [] {};
    ctx.sink_input_hook = [](std::uint32_t) {};
    ctx.list_sources = [backend]() -> std::vector<audio_engine::SourceInfo> {
        // Without a backend the default result is a success holding an empty list. A failed
        // listing also becomes an empty list, so the supervisor can't tell it from a machine
        // without sources.
        auto listed = backend ? backend->list_sources() : audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>>{};
        return listed ? std::move(*listed) : std::vector<audio_engine::SourceInfo>{};
    };
    ctx.default_input = [backend]() -> std::optional<audio_engine::DeviceKey> {
        return backend ? backend->default_input() : std::nullopt;
    };
    ctx.live_aec_engaged = live_aec_engaged;
    ctx.volume_writes = journal;
    // Takes a snapshot at the time of the call, so it announces the mic then in use, not the one
    // the recording started with.
    ctx.announce_mic = [active, tx = announce_tx] {
        const auto mic = active->snapshot();
        tx.send(MicAnnouncement{mic.numeric_id, mic.id});
    };
    ctx.speaker_output_seen = run.speaker_output_seen;
    ctx.mic_voice_processed = voice_processed;
    ctx.live_aec_fixed = !automatic;
    ctx.clock = config.supervisor_clock;
    // The supervisor keeps one sender of its own channel, through which its stop wakes it at once.
    auto sup = supervisor::spawn_supervisor(std::move(ctx), std::move(notices_tx), std::move(notices_rx),
                                            std::move(events_tx));
    if (!sup) return std::unexpected(sup.error());
    run.supervisor = std::move(*sup);

    // The first chunk opens once the supervisor runs. A failure here ends the whole start,
    // although capture is already up.
    if (auto opened = r->open_chunk(); !opened) return std::unexpected(opened.error());
    return r;
}

// Wakes the worker that handles closed chunks ahead of the stop, if there is one. Called only
// after the closed chunk's entry has been written.
void Recorder::after_chunk_closed() {
    if (running_ && running_->ahead) running_->ahead->chunk_closed();
}

// Having no open chunk counts as success. The chunk is taken out before it is closed, so a failed
// close is not tried again by a later call.
std::expected<void, RecordingError> Recorder::close_open_chunk() {
    auto chunk = take_open_chunk();
    if (!chunk) return {};
    return close_chunk(*chunk);
}

// Stops the capture first, then closes the chunk, then removes the taps. The state and the paused
// flag change before any of this, so they stay changed if a later step fails.
std::expected<void, RecordingError> Recorder::pause() {
    if (state_ != RecorderState::Recording) return std::unexpected(RecordingError::invalid_transition(state_, RecorderState::Paused));
    state_ = RecorderState::Paused;
    ControlHandle* capture = running_ ? running_->capture.get() : nullptr;
    if (running_) running_->paused->store(true);
    // Sent before the chunk is closed, because close_chunk reads the counts and they should no
    // longer be growing.
    if (capture)
        if (auto sent = capture->send(audio_engine::capture_command::Pause{}); !sent)
            return std::unexpected(RecordingError::audio_engine(sent.error()));
    if (auto closed = close_open_chunk(); !closed) return closed;
    after_chunk_closed();
    // The chunk is already closed and listed, so a tap that can't be removed does not make the
    // pause fail.
    if (capture) (void)capture->set_taps(std::nullopt, std::nullopt);
    // Written at once, so the heartbeat's age is counted from the pause.
    return write_heartbeat(heartbeat_path(), clock_);
}

// Undoes pause in a new chunk: the closed one is not continued. The taps are back before the chunk
// opens, so the live pipeline gets its audio from the start.
std::expected<void, RecordingError> Recorder::resume() {
    if (state_ != RecorderState::Paused) return std::unexpected(RecordingError::invalid_transition(state_, RecorderState::Recording));
    state_ = RecorderState::Recording;
    if (running_) {
        running_->paused->store(false);
        if (running_->capture)
            if (auto taps = running_->capture->set_taps(running_->mic_tap, running_->system_tap); !taps)
                return std::unexpected(RecordingError::audio_engine(taps.error()));
    }
    if (auto opened = open_chunk(); !opened) return opened;
    return write_heartbeat(heartbeat_path(), clock_);
}

void Recorder::stop_live_decodes() {
    if (running_ && running_->live) running_->live->stop_decodes();
}

// Takes the recorder over, so it is destroyed whatever the result. Sleep stays inhibited through
// the finalizing below, since the inhibitor is released only by that destruction.
std::expected<std::filesystem::path, RecordingError> Recorder::stop(std::unique_ptr<Recorder> r) {
    std::expected<void, RecordingError> result;
    Running* run = r->running_.get();
    // Finalize does what the worker has not; the worker winds down meanwhile and is gone on return.
    if (run && run->ahead) run->ahead->request_stop();
    if (r->state_ == RecorderState::Idle || r->state_ == RecorderState::Stopped) {
        result = std::unexpected(RecordingError::invalid_transition(r->state_, RecorderState::Stopped));
    } else {
        r->state_ = RecorderState::Stopped;
        // An own reference: the two other ones are dropped below, and the handle is still needed
        // to clear the taps and stop the thread.
        std::shared_ptr<ControlHandle> capture = run ? run->capture : nullptr;
        if (capture)
            if (auto sent = capture->send(audio_engine::capture_command::Pause{}); !sent)
                result = std::unexpected(RecordingError::audio_engine(sent.error()));
        if (result) result = r->close_open_chunk();
        // A full disk ends the recording as a stop does: the chunks written stay listed (each was listed
        // as it opened), and what could not be stamped is taken from the audio when it is finalized.
        const bool disk_full = !result && result.error().disk_full();
        // Clearing the error lets the ordered shutdown below run as it would after a clean close.
        if (disk_full) {
            logging::warn(kTarget, "stop: {}; the recording ends with what was written", result.error().message());
            result = {};
        }
        if (result && run) {
            // The watch rewrites the heartbeat, so it has to be gone before that file is removed
            // at the end.
            run->routing_watch.reset();
            r->control_.reset();
            run->capture.reset();
            if (capture) {
                (void)capture->set_taps(std::nullopt, std::nullopt);
                // These copies would otherwise keep the tap channels open after capture has let go
                // of its own senders.
                run->mic_tap.reset();
                run->system_tap.reset();
                // Bounded: a capture thread that hangs is reported, never waited on for ever.
                if (auto stopped = capture->stop(run->capture_stop_bound); !stopped)
                    result = std::unexpected(RecordingError::audio_engine(stopped.error()));
            }
            // Comes after capture, which feeds it. If capture did not stop in time, this is left
            // to the teardown with its shorter bound.
            if (result && run->live) run->live->stop(kLiveStopBound);
        }
    }
    // Done after a failure as well, so that neither the supervisor nor the worker is still running
    // when the manifest is settled or the error is returned.
    if (run) run->supervisor.reset();
    if (run) run->ahead.reset();
    // Returns before the manifest is settled and leaves the heartbeat file in place; the session
    // is then not marked as stopped in order.
    if (!result) return std::unexpected(result.error());
    // Comes after the close, which may have added the missing entry. What is still unlisted here
    // could not be written to the manifest.
    r->drop_unlisted_empty_chunk();
    const bool speaker_seen = run ? run->speaker_output_seen->load() : false;
    if (auto settled = finalize_manifest_at_stop(r->folder_, unix_seconds_from(r->clock_), speaker_seen); !settled) {
        // As with the chunk above, a full disk does not turn the stop into a failure; other errors
        // do.
        if (!settled.error().disk_full()) return std::unexpected(settled.error());
        logging::warn(kTarget, "stop: {}; the segment is closed when the session is finalized", settled.error().message());
    }
    (void)syncsafe::remove_file(r->heartbeat_path());
    return r->folder_.dir;
}

// Without a running capture session this succeeds and changes nothing.
std::expected<void, RecordingError> Recorder::switch_mic(const audio_engine::SourceInfo& source,
                                                         std::optional<float> seed,
                                                         std::optional<std::int16_t> silence_floor) {
    if (!running_) return {};
    SendSwitchMic send;
    // If capture is gone, send stays empty and the callee gets no way to reach the device.
    if (auto* capture = running_->capture.get())
        send = [capture](const audio_engine::SourceInfo& s) { return capture->send(audio_engine::capture_command::SwitchMic{s}); };
    return switch_recording_mic(running_->mic_cells, source, seed, silence_floor, send, running_->voice_processed());
}

// Mutes in two places: at the sound server, for the mic in use now, and in the capture itself. The
// answer tells only whether the first worked, so false does not mean that capture still records
// the mic.
bool Recorder::set_mic_muted(bool muted) {
    if (!running_) return false;
    const bool ok = running_->mute && running_->mute->set_muted(running_->mic_cells.active_mic->snapshot().numeric_id, muted);
    if (running_->capture) (void)running_->capture->send(audio_engine::capture_command::SetMicMuted{muted});
    return ok;
}

// Takes what is waiting and returns without blocking; a notice is handed out once.
std::vector<RecorderNotice> Recorder::drain_notices() {
    std::vector<RecorderNotice> out;
    if (!running_ || !running_->supervisor) return out;
    while (auto n = running_->supervisor->notices().try_recv()) out.push_back(std::move(*n));
    return out;
}

// An empty receiver means that no live pipeline is running.
live_pipeline::LiveUpdateReceiver Recorder::take_live_updates() {
    if (!running_ || !running_->live) return {};
    return running_->live->take_updates();
}

// Releases what is still running, after a failed start, a finished stop or a dropped recorder.
// Parts that stop has already released are empty here, and resetting them again does nothing.
void Recorder::teardown() {
    if (!running_) return;
    Running& run = *running_;
    // Dropped together with run.capture, since either reference would keep the handle and its
    // control thread alive.
    control_.reset();
    run.capture.reset();  // a control thread still running is stopped, bounded
    run.routing_watch.reset();
    run.inhibitor.reset();
    if (run.live) run.live->stop(kLiveTeardownBound);
    run.live.reset();
    // The senders go once the pipeline that received from them is gone.
    run.mic_tap.reset();
    run.system_tap.reset();
    // The subscription feeds the supervisor's event channel, so it ends before the supervisor
    // does.
    run.subscription.reset();
    run.supervisor.reset();
    // Destroys the rest, including the worker if stop did not, and makes a second call return at
    // once.
    running_.reset();
}

}  // namespace recording::recorder
