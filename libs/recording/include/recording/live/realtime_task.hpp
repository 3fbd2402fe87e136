#pragma once
// The live transcription of one track: runs an engine on the track's live audio, restarts it once after
// a failure, switches to the next fallback, and turns the track record-only when no engine is left, the
// engine ends early or it falls behind for a sustained period. The recording itself always goes on.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "live_asr/engine.hpp"
#include "recording/live/live_consumer.hpp"

namespace recording::live_pipeline {

using EngineRef = std::shared_ptr<const live_asr::LiveAsrEngine>;

enum class SupervisorAction { RestartSame, TryNext, RecordOnly };
std::string_view to_string(SupervisorAction action);

inline constexpr std::string_view kRecordOnlyMessage =
    "Live transcription stopped \xe2\x80\x94 recording continues. The transcript is produced when the recording ends.";
inline constexpr std::string_view kPausedMessage =
    "Live transcription paused \xe2\x80\x94 this machine can't keep up. Recording continues; the transcript completes when the "
    "recording ends.";

struct RealtimeInputs {
    audio_engine::CaptureTrack track = audio_engine::CaptureTrack::Mic;
    std::uint32_t sample_rate = 16000;
    EngineRef primary;
    std::vector<EngineRef> fallbacks;  // tried front to back, each once
    live_asr::AudioReceiver input;
    std::shared_ptr<SharedTranscriptWriter> writer;
    LiveUpdateSender updates;
    std::shared_ptr<LevelHistory> levels;
    std::shared_ptr<SystemLinePool> pool;
    std::shared_ptr<const std::vector<std::string>> vocabulary;
    std::shared_ptr<TrackOffset> offset;
    LiveClock clock;                         // the steady clock when empty
    std::function<std::int64_t()> unix_now;  // the system clock when empty
};

// Ends once the input has ended, the engine has finished and the consumer has written its last event.
asio::awaitable<void> run_realtime_task(RealtimeInputs in);
// Spawns the task detached: it ends on its own or with the runtime.
void spawn_realtime_task(const asio::any_io_executor& executor, RealtimeInputs in);

}  // namespace recording::live_pipeline
