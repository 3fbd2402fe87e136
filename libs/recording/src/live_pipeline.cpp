#include "recording/live_pipeline.hpp"

#include "logging/log.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";

// Moves a tap's frames into a track's live audio on a blocking thread, so no worker waits on the thread
// channel. Ends when the tap closes or the runtime shuts down; ending drops the live audio sender.
void bridge_tap(live_asr::LiveRuntime& runtime, audio_engine::TapReceiver tap, live_asr::AudioSender audio) {
    auto source = std::make_shared<audio_engine::TapReceiver>(std::move(tap));
    runtime.spawn_blocking([source, audio = std::move(audio), stopping = runtime.stopping()] {
        auto& tap = *source;
        while (!stopping->load()) {
            auto frame = tap.recv_for(std::chrono::milliseconds(100));
            if (frame) {
                audio.try_send(live_asr::AudioChunk(frame->samples.begin(), frame->samples.end()));
            } else if (tap.is_closed()) {
                break;
            }
        }
    });
}

}  // namespace

std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config) {
    const bool realtime = config.mode.kind == LiveMode::Kind::Realtime && config.mode.primary;
    logging::info(kTarget, "live pipeline: start called, mode={}", realtime ? "Realtime" : "Off");
    LivePipelineHandle handle;
    handle.mic_switches_ = std::move(config.mic_switches);  // kept open so announcements are never refused
    if (!realtime) {
        // No live task consumes frames: the tap receivers go here, so every tap send is a refused no-op
        // rather than a queue that grows for the whole recording.
        config.mic_taps = audio_engine::TapReceiver();
        config.system_taps = audio_engine::TapReceiver();
        return handle;
    }
    auto writer = live_transcript::open_writer(config.live_transcript_path);
    if (!writer) return std::unexpected(writer.error().code());
    auto shared_writer = std::make_shared<SharedTranscriptWriter>();
    shared_writer->writer = std::move(*writer);

    handle.runtime_ = std::make_unique<live_asr::LiveRuntime>();
    auto& runtime = *handle.runtime_;
    // The receiver goes to the recorder's caller and may outlive the runtime.
    auto [updates_tx, updates_rx] = live_asr::make_standalone_channel<LiveUpdate>(kLiveUpdateCapacity);
    handle.updates_ = std::move(updates_rx);
    auto pool = std::make_shared<SystemLinePool>();
    auto vocabulary = std::make_shared<const std::vector<std::string>>(std::move(config.vocabulary));

    for (const auto track : {audio_engine::CaptureTrack::Mic, audio_engine::CaptureTrack::System}) {
        auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(runtime.executor(), live_asr::kUnbounded);
        const bool mic = track == audio_engine::CaptureTrack::Mic;
        bridge_tap(runtime, std::move(mic ? config.mic_taps : config.system_taps), std::move(audio_tx));
        spawn_realtime_task(runtime.executor(), RealtimeInputs{track, config.sample_rate, config.mode.primary, config.mode.fallbacks,
                                                               std::move(audio_rx), shared_writer, updates_tx,
                                                               std::make_shared<LevelHistory>(), pool, vocabulary,
                                                               std::make_shared<TrackOffset>(0), {}, {}});
    }
    handle.updates_sender_ = std::move(updates_tx);
    return handle;
}

LivePipelineHandle::~LivePipelineHandle() { stop(); }

void LivePipelineHandle::stop(std::chrono::milliseconds bound) {
    if (runtime_) {
        if (!runtime_->shutdown(bound)) logging::warn(kTarget, "live pipeline: threads still busy after shutdown; left to finish");
        // A send parked on the update channel belongs to a task of this runtime: end it while the runtime
        // still exists, so it is dropped with the runtime rather than resumed on it later.
        updates_sender_.cancel_waiters();
        updates_sender_.reset();
        runtime_.reset();
    }
    mic_switches_ = MicAnnouncementReceiver();
}

}  // namespace recording::live_pipeline
