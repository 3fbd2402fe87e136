/*
 * Runs one recording session from opening the capture to settling its manifest at stop. Starting
 * builds the parts in order of need (session files, routing watch, capture, live pipeline,
 * supervisor) and opens the first chunk last; an early error return destroys the half-built
 * recorder, whose destructor releases what exists. Pausing and resuming close and open chunks over
 * the same capture, while stopping consumes the recorder. The parts share atomics and the active
 * microphone, and talk over channels of device events, microphone announcements and notices.
 */
#include "recording/recorder.hpp"

#include <chrono>

#include "recording/aec_decision.hpp"
#include "recording/manifest_at_stop.hpp"
#include "logging/log.hpp"

namespace recording {
namespace {

constexpr std::string_view kTarget = "recording::recorder";

std::int64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A system clock set before 1970 gives a negative count, which is recorded as 0.
    return s.count() < 0 ? 0 : s.count();
}

RecordingError engine_error(const audio_engine::AudioEngineError& e) { return RecordingError::audio_engine(e.display()); }

records::SessionManifest first_manifest(const RecorderConfig& c, std::int64_t created_at, bool aec) {
    records::SessionManifest m;
    m.session_id = c.session_id;
    m.created_at_unix_seconds = created_at;
    m.sample_rate = c.sample_rate;
    m.channels = 1;
    m.mic_source_id = c.mic_source_id;
    m.mic_source_node_name = c.mic_node_name;
    m.mic_source_description = c.mic_description;
    m.system_source_id = c.system_source_id;
    m.system_source_node_name = c.system_node_name;
    m.system_source_description = c.system_description;
    m.aec_mode = aec ? records::AecMode::always : records::AecMode::disabled;
    m.meeting_id = records::new_meeting_id();
    m.recording_segments = {records::RecordingSegment{created_at, std::nullopt, 1, std::nullopt}};
    return m;
}

}  // namespace

std::expected<std::unique_ptr<Recorder>, RecordingError> Recorder::start(RecorderConfig config) {
    auto backend = config.backend;
    // Holds its own copy of `backend`, since the routing watch is handed this callable too.
    // Without a sound server it answers with an error instead of calling through null.
    auto classify = [backend]() -> audio_engine::EngineResult<audio_engine::OutputClass> {
        if (!backend) return std::unexpected(audio_engine::AudioEngineError::not_implemented("no sound server"));
        return backend->default_output_class();
    };
    const bool aec = aec_wanted(config.aec_override, classify);
    const std::int64_t created_at = unix_now();

    std::unique_ptr<Recorder> r(new Recorder());
    r->dir_ = config.session_dir;
    r->capture_stop_bound_ = config.capture_stop_bound;
    r->files_ = std::move(config.files);
    // The manifest and the first heartbeat come before the capture, so a session directory that
    // can't be written fails the start with no microphone opened.
    if (auto created = r->files_->create(first_manifest(config, created_at, aec)); !created) return std::unexpected(created.error());
    if (auto beat = r->files_->write_heartbeat(); !beat) return std::unexpected(beat.error());

    // Starts from the same decision as `live_aec_engaged` but is a separate flag: this one is read
    // again at stop to settle the manifest, the other is shared by the live pipeline and the
    // supervisor.
    r->speaker_output_seen_ = std::make_shared<std::atomic<bool>>(aec);
    r->paused_ = std::make_shared<std::atomic<bool>>(false);
    auto live_aec_engaged = std::make_shared<std::atomic<bool>>(aec);
    // Only the automatic override lets the routing be watched, asks for the system's own echo
    // cancelling and leaves the live canceller free to change; with a forced mode all three are
    // off and `live_aec_fixed` is set below.
    const bool automatic = config.aec_override == records::AecModeOverride::auto_;

    auto watch = RoutingWatch::start({.write_heartbeat = r->files_->heartbeat_writer(),
                                      .classify_output = classify,
                                      .speaker_output_seen = r->speaker_output_seen_,
                                      .watch_routing = automatic,
                                      .period = config.routing_period});
    if (!watch) return std::unexpected(watch.error());
    r->routing_watch_ = std::move(*watch);
    r->inhibitor_ = inhibit::SleepInhibitor::acquire(config.session_id, config.sleep_blocker);

    // Copies of this sender go to the capture, the live pipeline and the topology hub; the single
    // receiver goes to the supervisor.
    auto [events_tx, events_rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    auto control = config.start_capture(CaptureStart{.events = events_tx,
                                                     .mic_source_id = config.mic_source_id,
                                                     .system_source_id = config.system_source_id,
                                                     .sample_rate = config.sample_rate,
                                                     .request_os_aec = automatic});
    if (!control) return std::unexpected(control.error());  // the teardown releases what runs so far
    r->control_ = std::move(*control);
    // This is the shared flag itself, which the live pipeline and the supervisor also get.
    // `processed` below is one reading of it, used only for the choices made during the start.
    r->mic_voice_processed_ = r->control_->voice_processed();
    if (auto taps = r->control_->connect_taps(true); !taps) return std::unexpected(engine_error(taps.error()));

    auto [announce_tx, announce_rx] = audio_engine::channel<MicAnnouncement>();
    const auto started = std::chrono::steady_clock::now();
    auto known = std::make_shared<KnownDevices>();
    auto journal = std::make_shared<VolumeWriteJournal>();
    auto active = std::make_shared<SharedActiveMic>();
    // The live pipeline, the supervisor and a requested switch must agree on the microphone in
    // use, so this cell is filled before any of them is built.
    active->mic = {config.mic_key, std::nullopt, config.mic_source_id};
    const bool processed = r->mic_voice_processed_->load();
    if (processed)
        logging::info(kTarget,
                      "mic capture is OS voice-processed: echo cancellation happens in the capture path and the "
                      "software AEC stage never runs (override={})",
                      override_name(config.aec_override));
    const SpeechLevelHint hint =
        config.speech_levels ? config.speech_levels(config.mic_description, processed) : SpeechLevelHint{};
    auto seed = std::make_shared<SpeechSeed>();
    // The pipeline needs some level to begin with, so a hint without a seed falls back to the
    // default. The flight recorder is given the bare `hint.seed`, which keeps "no hint" apart from
    // a hint equal to the default.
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
                                      .known_devices = known,
                                      .volume_writes = journal,
                                      .mode = config.live_mode,
                                      .started = started,
                                      .speech_seed = seed,
                                      .live_aec_engaged = live_aec_engaged,
                                      .mic_voice_processed = r->mic_voice_processed_,
                                      .paused = r->paused_,
                                      .flight_recorder = flight,
                                      .dead_air_floor = hint.silence_floor,
                                      .sample_rate = config.sample_rate});
    if (!live) return std::unexpected(RecordingError::io(live_path, live.error().message()));
    r->live_ = std::move(*live);
    // The sender kept here and the one in `announce_mic` feed the receiver that was moved into the
    // live pipeline as `mic_switches`.
    r->mic_cells_ = MicSwitchCells{active, announce_tx, seed, r->live_->shared(), flight, started};
    if (config.topology_hub) r->subscription_ = config.topology_hub->subscribe(events_tx);
    events_tx = audio_engine::DeviceEventSender();  // the supervisor ends once every remaining sender is gone
    r->mute_.emplace(backend);

    // The supervisor's callbacks hold the capture weakly, so they don't keep it alive once the
    // recorder lets go of it. A switch that arrives later gets an error, and a reopen answers
    // false.
    std::weak_ptr<CaptureLink> link = r->control_;
    supervisor::SupervisorContext ctx;
    ctx.events = std::move(events_rx);
    ctx.started = started;
    ctx.known_devices = known;
    ctx.active_mic = active;
    ctx.paused = r->paused_;
    ctx.switch_mic = supervisor_switch_mic(
        r->mic_cells_,
        [link](const audio_engine::SourceInfo& s) -> audio_engine::EngineResult<void> {
            auto c = link.lock();
            if (!c) return std::unexpected(audio_engine::AudioEngineError::pipewire("control channel closed"));
            return c->switch_mic(s);
        },
        r->mic_voice_processed_, config.speech_levels);
    ctx.reopen_system = [link] {
        auto c = link.lock();
        return c && c->reopen_system().has_value();
    };
    ctx.output_change_hook = [] {};
    ctx.sink_input_hook = [](std::uint32_t) {};
    // No sound server and a failed listing both come back as an empty list, so the supervisor
    // can't tell them from a machine without sources.
    ctx.list_sources = [backend]() -> std::vector<audio_engine::SourceInfo> {
        if (!backend) return {};
        auto listed = backend->list_sources();
        return listed ? std::move(*listed) : std::vector<audio_engine::SourceInfo>{};
    };
    ctx.default_input = [backend]() -> std::optional<audio_engine::DeviceKey> {
        return backend ? backend->default_input() : std::nullopt;
    };
    ctx.live_aec_engaged = live_aec_engaged;
    ctx.volume_writes = journal;
    // The snapshot is taken when the callback runs, so after a switch it announces the new
    // microphone and not the one from the start.
    ctx.announce_mic = [active, tx = announce_tx] {
        const auto mic = active->snapshot();
        tx.send(MicAnnouncement{mic.numeric_id, mic.id});
    };
    ctx.speaker_output_seen = r->speaker_output_seen_;
    ctx.mic_voice_processed = r->mic_voice_processed_;
    ctx.live_aec_fixed = !automatic;
    ctx.clock = config.supervisor_clock;
    // Both ends of the notices channel move in here; `drain_notices` later reads through the
    // supervisor, not through a receiver of its own.
    auto sup = supervisor::spawn_supervisor(std::move(ctx), std::move(notices_tx), std::move(notices_rx));
    if (!sup) return std::unexpected(sup.error());
    r->supervisor_ = std::move(*sup);

    // Opened last, so a failure in any step above leaves no open chunk behind.
    if (auto opened = r->files_->open_chunk(r->control_.get()); !opened) return std::unexpected(opened.error());
    return r;
}

// The state changes before the work does: if a later step fails, the recorder still counts as
// paused, so a second pause is refused while a resume is accepted.
std::expected<void, RecordingError> Recorder::pause() {
    if (state_ != RecorderState::Recording) return std::unexpected(RecordingError::invalid_transition(state_, RecorderState::Paused));
    state_ = RecorderState::Paused;
    paused_->store(true);
    // The capture is told to pause before the chunk is closed, and the taps are let go after both.
    // A tap that fails to disconnect doesn't fail the pause, since the chunk is already closed by
    // then.
    if (control_)
        if (auto sent = control_->pause(); !sent) return std::unexpected(engine_error(sent.error()));
    if (files_->chunk_open())
        if (auto closed = files_->close_chunk(); !closed) return std::unexpected(closed.error());
    if (control_) (void)control_->connect_taps(false);
    return files_->write_heartbeat();
}

std::expected<void, RecordingError> Recorder::resume() {
    if (state_ != RecorderState::Paused) return std::unexpected(RecordingError::invalid_transition(state_, RecorderState::Recording));
    state_ = RecorderState::Recording;
    paused_->store(false);
    // Mirrors the pause: the taps are connected again before a new chunk opens, so a failed
    // connection opens no chunk.
    if (control_)
        if (auto taps = control_->connect_taps(true); !taps) return std::unexpected(engine_error(taps.error()));
    if (auto opened = files_->open_chunk(control_.get()); !opened) return std::unexpected(opened.error());
    return files_->write_heartbeat();
}

// Takes the recorder by value, so it is destroyed on return whatever the outcome, and its
// destructor clears what is left. A caller can't retry a failed stop on the same object.
std::expected<std::filesystem::path, RecordingError> Recorder::stop(std::unique_ptr<Recorder> r) {
    // Begins as success. The first failure to pause or to close the chunk skips the orderly
    // shutdown of the capture, but the supervisor is still released before the error is returned.
    std::expected<void, RecordingError> result;
    if (r->state_ == RecorderState::Idle || r->state_ == RecorderState::Stopped) {
        result = std::unexpected(RecordingError::invalid_transition(r->state_, RecorderState::Stopped));
    } else {
        r->state_ = RecorderState::Stopped;
        if (auto sent = r->control_ ? r->control_->pause() : audio_engine::EngineResult<void>{}; !sent) {
            result = std::unexpected(engine_error(sent.error()));
        } else if (r->files_->chunk_open()) {
            if (auto closed = r->files_->close_chunk(); !closed) result = std::unexpected(closed.error());
        }
        if (result) {
            r->routing_watch_.reset();
            // Moved out so that the member is empty from here on and the capture's lifetime ends
            // at the `reset` below, where the supervisor's weak link stops resolving.
            auto control = std::move(r->control_);
            (void)control->connect_taps(false);
            // Bounded: a capture thread that hangs is reported, never waited on for ever.
            if (auto stopped = control->stop(r->capture_stop_bound_); !stopped)
                result = std::unexpected(engine_error(stopped.error()));
            control.reset();
            // Reached only when the capture stopped cleanly. `live_` is kept, so the destructor
            // calls `stop` on it a second time, with 5 seconds instead of 10.
            if (result && r->live_) r->live_->stop(std::chrono::seconds(10));
        }
    }
    // Released before `speaker_output_seen_` is read, because the supervisor shares that flag.
    r->supervisor_.reset();
    if (!result) return std::unexpected(result.error());
    const bool speaker_seen = r->speaker_output_seen_->load();
    if (auto settled = finalize_manifest_at_stop(r->dir_, unix_now(), speaker_seen); !settled)
        return std::unexpected(settled.error());
    // Comes after the routing watch, which was given the heartbeat writer, has been dropped. An
    // error on the way here returns earlier and skips this removal.
    r->files_->remove_heartbeat();
    return r->dir_;
}

// Works on the same shared cells as the supervisor's own switch, so both routes update one active
// microphone. `send` stays empty when there is no capture to pass the switch to.
std::expected<void, RecordingError> Recorder::switch_mic(const audio_engine::SourceInfo& source,
                                                         std::optional<float> seed,
                                                         std::optional<std::int16_t> silence_floor) {
    SendSwitchMic send;
    if (control_) send = [this](const audio_engine::SourceInfo& s) { return control_->switch_mic(s); };
    return switch_recording_mic(mic_cells_, source, seed, silence_floor, send,
                                mic_voice_processed_ && mic_voice_processed_->load());
}

// Mutes whichever microphone is active at the time of the call. The result speaks for the sound
// server only: the capture is told as well, even when that mute failed, and its answer is dropped.
bool Recorder::set_mic_muted(bool muted) {
    const bool ok = mute_ && mute_->set_muted(mic_cells_.active_mic->snapshot().numeric_id, muted);
    if (control_) (void)control_->set_mic_muted(muted);
    return ok;
}

// Takes what is queued now without waiting, oldest first, and hands each notice out once. Before
// the supervisor exists the list is empty.
std::vector<RecorderNotice> Recorder::drain_notices() {
    std::vector<RecorderNotice> out;
    if (!supervisor_) return out;
    while (auto n = supervisor_->notices().try_recv()) out.push_back(std::move(*n));
    return out;
}

Recorder::~Recorder() { teardown(); }

// Runs after a failed start, after a stop and when a recorder is dropped while recording, so each
// member may already be empty. The capture, the live pipeline and the hub subscription, which were
// all given event senders, go before the supervisor that reads from them.
void Recorder::teardown() {
    files_.reset();
    control_.reset();  // no Stop and no join: the thread ends once its command channel closes
    routing_watch_.reset();
    inhibitor_.reset();
    if (live_) live_->stop(std::chrono::seconds(5));
    live_.reset();
    subscription_.reset();
    supervisor_.reset();
}

}  // namespace recording
