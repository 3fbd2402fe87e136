#pragma once
// Capture health: the stages that receive a track's frames first stamp, per frame, when the track last
// delivered anything, anything non-zero, anything audible and anything as loud as speech; once a second a
// task compares the stamps with fixed windows and turns changes into device events for the supervisor
// (stream died, digital silence, quiet, dead air). Times are milliseconds since the recording's start,
// 0 meaning "never".
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio_engine/device_event.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "recording/live/live_update.hpp"

namespace recording::live_pipeline {

inline constexpr std::uint64_t kFrameWindowMs = 5000;
inline constexpr std::uint64_t kSilenceWindowMs = 10000;
inline constexpr std::uint64_t kQuietWindowMs = 10000;
inline constexpr std::uint64_t kDeadAirWindowMs = 120000;
inline constexpr std::int16_t kAudiblePeak = 7;  // a peak above this is audible
inline constexpr std::chrono::milliseconds kHealthTick{1000};

// Largest magnitude of the samples, -32768 counting as 32767; 0 for none.
std::int16_t frame_peak(std::span<const std::int16_t> samples);

// Whole milliseconds from `start` to `now`, 0 when `now` is before it.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

struct CaptureHealthStamps {
    std::atomic<std::uint64_t> last_frame_ms{0};
    std::atomic<std::uint64_t> last_audible_ms{0};
    std::atomic<std::uint64_t> last_nonzero_ms{0};
    std::atomic<std::uint64_t> last_loud_ms{0};
    // The dead-air floor as a peak amplitude; 0 or less switches the dead-air check off (mic only).
    std::atomic<std::int16_t> loud_threshold{0};

    // One frame received `now_ms` after the start (0 counts as 1).
    void stamp(std::span<const std::int16_t> samples, std::uint64_t now_ms);
};

class CaptureHealth {
public:
    CaptureHealth(std::shared_ptr<CaptureHealthStamps> mic, std::shared_ptr<CaptureHealthStamps> system);
    // The events of one tick, mic first, in the order they arise.
    std::vector<audio_engine::DeviceEvent> evaluate(std::uint64_t now_ms, bool paused);

private:
    struct TrackHealth {
        std::shared_ptr<CaptureHealthStamps> stamps;
        audio_engine::CaptureTrack track;
        bool stalled = false;
        bool silent = false;
        bool quiet = false;
        bool dead_air = false;
    };
    void examine(TrackHealth& t, std::uint64_t now, std::vector<audio_engine::DeviceEvent>& out);

    TrackHealth tracks_[2];
    bool paused_ = false;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct CaptureHealthInputs {
    audio_engine::DeviceEventSender events;
    std::chrono::steady_clock::time_point started;
    LiveUpdateSender updates;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<CaptureHealthStamps> mic;
    std::shared_ptr<CaptureHealthStamps> system;
};

// What one tick sends: each event to the supervisor (logged at debug level), and MicSilent to the
// interface for the mic's StreamDied and SilenceStarted.
struct HealthTickOutput {
    std::vector<audio_engine::DeviceEvent> events;
    std::size_t mic_silent = 0;  // MicSilent updates owed
};
HealthTickOutput health_tick(CaptureHealth& health, std::uint64_t now_ms, bool paused,
                             const audio_engine::DeviceEventSender& events);

// Ticks every second, the first at once, missed ticks made up at once; runs until the runtime stops.
asio::awaitable<void> run_capture_health(CaptureHealthInputs in);

// The system track's stamping when nothing else reads its frames; ends when the tap closes or `stopping`.
void run_system_stamper(std::chrono::steady_clock::time_point started, audio_engine::TapReceiver tap,
                        std::shared_ptr<CaptureHealthStamps> stamps, std::shared_ptr<const std::atomic<bool>> stopping);

}  // namespace recording::live_pipeline
