/*
 * Wires up one live session in which a mic track and a system track run as blocking threads and
 * coroutines on a single runtime owned by the returned handle. In realtime mode the mic taps pass
 * through auto-gain and echo cancelling, while a tee copies system frames to both the echo
 * canceller and the system feed; each track then ends in its own realtime task. In the other mode
 * only auto-gain, the system stamper and the capture health watch run. Both tracks share one
 * update channel, and the blocking threads poll one stopping flag taken from the runtime.
 */
#include "recording/live/live_pipeline.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "logging/log.hpp"
#include "recording/live/live_aec.hpp"
#include "recording/live/system_feed.hpp"
#include "recording/mic/mic_auto_gain.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";

// The dead-air watchdog starts counting from now with the mic's floor, when it has one.
void arm_dead_air(CaptureHealthStamps& mic, std::optional<std::int16_t> floor,
                  std::chrono::steady_clock::time_point started) {
    if (!floor) {
        logging::info(kTarget, "dead-air watchdog disabled: no residue history for this device");
        return;
    }
    mic.loud_threshold.store(*floor);
    // Kept at 1 or more, so arming within the first millisecond still leaves a nonzero stamp.
    mic.last_loud_ms.store(std::max<std::uint64_t>(elapsed_ms(started, std::chrono::steady_clock::now()), 1));
    logging::info(kTarget, "dead-air watchdog armed: floor={}", *floor);
}

}  // namespace

std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config) {
    // Realtime needs a primary engine as well as the mode; without one the session runs as Off.
    const bool realtime = config.mode.kind == LiveMode::Kind::Realtime && config.mode.primary;
    logging::info(kTarget, "live pipeline: start called, mode={}", realtime ? "Realtime" : "Off");
    std::shared_ptr<SharedTranscriptWriter> shared_writer;
    if (realtime) {
        auto writer = live_transcript::open_writer(config.live_transcript_path);
        // Opened before the runtime exists, so a failure here returns with no thread or coroutine
        // to wind down.
        if (!writer) return std::unexpected(writer.error().code());
        shared_writer = std::make_shared<SharedTranscriptWriter>();
        shared_writer->writer = std::move(*writer);
    }

    LivePipelineHandle handle;
    handle.runtime_ = std::make_unique<live_asr::LiveRuntime>();
    auto& runtime = *handle.runtime_;
    const auto stopping = runtime.stopping();
    // The receiver goes to the recorder's caller and may outlive the runtime.
    auto [updates_tx, updates_rx] = live_asr::make_standalone_channel<LiveUpdate>(kLiveUpdateCapacity);
    handle.updates_ = std::move(updates_rx);
    // The mic stamps belong to the handle, so its holder sees the same object that the health
    // watch and auto-gain use.
    auto mic_stamps = handle.shared_;
    auto system_stamps = std::make_shared<CaptureHealthStamps>();
    arm_dead_air(*mic_stamps, config.dead_air_floor, config.started);
    asio::co_spawn(runtime.executor(),
                   run_capture_health({config.supervisor_events, config.started, updates_tx, config.paused, mic_stamps,
                                       system_stamps}),
                   asio::detached);

    MicAutoGainInputs gain{.mic_key = config.mic_key,
                           .mic_source_id = config.mic_source_id,
                           .started = config.started,
                           .stamps = mic_stamps,
                           .known_devices = config.known_devices,
                           .mic_voice_processed = config.mic_voice_processed,
                           .volume_writes = config.volume_writes,
                           .volume = volume_control(config.backend),
                           .now = {}};
    // Moves the mic taps and switches out of config, so it may run once per start; each mode calls
    // it a single time. The receivers sit behind shared_ptr because a non-mutable lambda holds its
    // captures as const, and the thread must still be able to move them out.
    auto spawn_gain = [&](AecInputSender to_aec) {
        auto tap = std::make_shared<audio_engine::TapReceiver>(std::move(config.mic_taps));
        auto switches = std::make_shared<MicAnnouncementReceiver>(std::move(config.mic_switches));
        runtime.spawn_blocking([gain, tap, switches, out = MicAutoGainOutputs{updates_tx, std::move(to_aec)}, stopping] {
            run_mic_auto_gain(gain, std::move(*tap), std::move(*switches), out, stopping);
        });
    };

    if (!realtime) {
        // No echo canceller runs in this mode, so auto-gain gets an empty sender. System frames
        // are still consumed, by a stamper that keeps the health stamps going.
        spawn_gain({});
        auto tap = std::make_shared<audio_engine::TapReceiver>(std::move(config.system_taps));
        runtime.spawn_blocking([started = config.started, tap, system_stamps, stopping] {
            run_system_stamper(started, std::move(*tap), system_stamps, stopping);
        });
        handle.updates_sender_ = std::move(updates_tx);
        return handle;
    }

    // One pool, one vocabulary and one clock anchor serve both tracks, so they are created before
    // either chain.
    auto pool = std::make_shared<SystemLinePool>();
    auto vocabulary = std::make_shared<const std::vector<std::string>>(std::move(config.vocabulary));
    auto anchor = std::make_shared<MicClockAnchor>();
    // Copies the shared parts for each track. Levels and offset are passed in because each track
    // has its own, and the thread that feeds the track needs the same objects.
    auto realtime_inputs = [&](audio_engine::CaptureTrack track, live_asr::AudioReceiver audio,
                               std::shared_ptr<LevelHistory> levels, std::shared_ptr<TrackOffset> offset) {
        return RealtimeInputs{track, config.sample_rate, config.mode.primary, config.mode.fallbacks, std::move(audio),
                              shared_writer, updates_tx, std::move(levels), pool, vocabulary, std::move(offset), {}, {}};
    };

    // Mic: auto-gain, then echo cancelling against the system copy, then the mic's realtime task.
    auto [aec_tx, aec_rx] = audio_engine::channel<AecInput>();
    // Passed as a copy, since the system tee needs a sender into the same echo canceller input.
    spawn_gain(aec_tx);
    auto mic_levels = std::make_shared<LevelHistory>();
    auto [mic_audio_tx, mic_audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(runtime.executor(), live_asr::kUnbounded);
    LiveAecInputs aec{config.notices,     config.live_aec_engaged, config.mic_voice_processed, mic_levels,
                      config.speech_seed, config.flight_recorder,  anchor,                     {}};
    auto aec_input = std::make_shared<AecInputReceiver>(std::move(aec_rx));
    runtime.spawn_blocking([aec, aec_input, out = std::move(mic_audio_tx), stopping] {
        run_live_aec(aec, std::move(*aec_input), out, stopping);
    });
    // The mic's offset stays at the zero given here, as no other holder gets it; the system
    // track's offset is shared with its feed instead.
    spawn_realtime_task(runtime.executor(), realtime_inputs(audio_engine::CaptureTrack::Mic, std::move(mic_audio_rx),
                                                            mic_levels, std::make_shared<TrackOffset>(0)));

    // System: the tee, then the feed, then the system's realtime task.
    auto [feed_tx, feed_rx] = audio_engine::channel<audio_engine::TapFrame>();
    auto system_tap = std::make_shared<audio_engine::TapReceiver>(std::move(config.system_taps));
    runtime.spawn_blocking([started = config.started, system_tap, feed_tx, aec_tx, system_stamps, stopping] {
        run_system_tee(started, std::move(*system_tap), feed_tx, aec_tx, system_stamps, stopping);
    });
    auto system_levels = std::make_shared<LevelHistory>();
    // Written by the feed once it knows how far into the session the system stream began, and
    // handed to the system's realtime task, so both must hold the same object.
    auto system_offset = std::make_shared<TrackOffset>(0);
    auto [system_audio_tx, system_audio_rx] =
        live_asr::make_channel<live_asr::AudioChunk>(runtime.executor(), live_asr::kUnbounded);
    auto feed_input = std::make_shared<audio_engine::TapReceiver>(std::move(feed_rx));
    runtime.spawn_blocking([in = SystemFeedInputs{anchor, system_offset, system_levels, config.flight_recorder}, feed_input,
                            out = std::move(system_audio_tx), stopping] {
        run_system_feed(in, std::move(*feed_input), out, stopping);
    });
    spawn_realtime_task(runtime.executor(), realtime_inputs(audio_engine::CaptureTrack::System,
                                                            std::move(system_audio_rx), system_levels, system_offset));
    // The handle keeps a sender of its own so that stop() can reach the channel and cancel parked
    // sends.
    handle.updates_sender_ = std::move(updates_tx);
    return handle;
}

LivePipelineHandle::~LivePipelineHandle() { stop(); }

void LivePipelineHandle::stop(std::chrono::milliseconds bound) {
    // The runtime pointer doubles as the "still running" mark: the first stop clears it, so a
    // second call, or the destructor after an explicit stop, does nothing.
    if (runtime_) {
        if (!runtime_->shutdown(bound)) logging::warn(kTarget, "live pipeline: threads still busy after shutdown; left to finish");
        // A send parked on the update channel belongs to a task of this runtime: end it while the runtime
        // still exists, so it is dropped with the runtime rather than resumed on it later.
        updates_sender_.cancel_waiters();
        updates_sender_.reset();
        runtime_.reset();
    }
}

}  // namespace recording::live_pipeline
