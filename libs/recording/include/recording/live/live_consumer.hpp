#pragma once
// The reader of one track's live events: shifts them into session time, filters text over silence,
// hallucination phrases and (on the mic) the far side's voice heard again, fixes the casing of final
// lines, appends them to live_transcript.jsonl and passes what survives on as live updates.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio_engine/device_event.hpp"
#include "live_asr/engine.hpp"
#include "recording/live/live_transcript.hpp"
#include "recording/live/live_update.hpp"
#include "transcript/casing.hpp"

namespace recording::live_pipeline {

using LiveClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr float kVoicedLevel = 0.0125f;
inline constexpr std::uint32_t kPoolSpanMs = 40000;
inline constexpr std::uint32_t kEchoWindowMs = 20000;
inline constexpr float kEchoSimilarity = 0.75f;

inline constexpr std::size_t kLevelHistoryEntries = 1800;  // 3 minutes

// One entry per 100 ms window [t, t + 100), oldest first.
struct LevelHistory {
    std::mutex mutex;
    std::deque<std::pair<std::uint64_t, float>> entries;

    // Keeps the larger peak of a bucket (a stored NaN always gives way); at most 1800 buckets.
    void record_peak(std::uint64_t t_ms, float peak);
};

// The system track's recent final lines (start_ms, text), oldest first.
struct SystemLinePool {
    std::mutex mutex;
    std::deque<std::pair<std::uint32_t, std::string>> lines;
};

using TrackOffset = std::atomic<std::uint64_t>;  // milliseconds added to the track's event times

struct SharedTranscriptWriter {
    std::mutex mutex;
    live_transcript::LiveTranscriptWriter writer;
};

// The falling-behind episode of the current engine, and whether it has produced text.
class BehindTracker {
public:
    explicit BehindTracker(LiveClock clock) : clock_(std::move(clock)) {}
    void record_behind();
    // The episode has lasted 180 s; a 60 s gap since the last report ends it.
    bool is_sustained();
    void reset();
    std::optional<std::chrono::steady_clock::time_point> first_behind();
    std::atomic<bool> produced{false};

private:
    LiveClock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> first_;
    std::chrono::steady_clock::time_point last_{};
};

// Whether fewer than three voiced 100 ms windows overlap the span; false without history for it.
bool span_is_quiet(LevelHistory& history, std::uint32_t start_ms, std::uint32_t end_ms);

struct ConsumerInputs {
    audio_engine::CaptureTrack track = audio_engine::CaptureTrack::Mic;
    live_asr::EventReceiver events;
    std::shared_ptr<BehindTracker> tracker;
    std::shared_ptr<LevelHistory> levels;
    std::shared_ptr<SystemLinePool> pool;
    std::shared_ptr<SharedTranscriptWriter> writer;
    LiveUpdateSender updates;
    std::shared_ptr<TrackOffset> offset;
    transcript::casing::CasingState casing;
    std::function<std::int64_t()> unix_now;  // wall clock in whole seconds; the system clock when empty
};

// Ends when the event channel is closed and drained.
asio::awaitable<void> run_consumer(ConsumerInputs in);

}  // namespace recording::live_pipeline
