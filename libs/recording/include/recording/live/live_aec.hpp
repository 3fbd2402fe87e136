#pragma once
// Live echo cancelling of the microphone feed: removes the far side's voice that the speakers play back
// into the mic, with the system track as the echo reference, keeps the two streams (two devices, two
// clocks, an acoustic delay) aligned, levels the result for transcription, records the mic's level
// history and writes its diagnostics to the flight recorder. It only feeds live transcription; no file
// changes here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio_engine/channel.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "live_asr/engine.hpp"
#include "recording/echo/echo_canceller.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/live/live_consumer.hpp"
#include "recording/live/live_leveller.hpp"
#include "recording/live/live_shared.hpp"
#include "recording/live/timeline_ring.hpp"
#include "recording/supervision/capture_health.hpp"
#include "recording/supervision/notices.hpp"

namespace recording::live_pipeline {

inline constexpr std::uint64_t kCancelFrame = EchoCanceller::kFrame;  // 10 ms
inline constexpr std::uint64_t kRenderRingLen = 80000;                // 5 s
inline constexpr std::uint64_t kDelayWindowLen = 32000;               // 2 s
inline constexpr std::uint64_t kMicJumpLimit = 32000;                 // larger forward jumps resynchronise
inline constexpr std::uint64_t kPacingLimit = 1440;                   // 90 ms of mic waiting for its reference
inline constexpr std::uint64_t kMaxLag = 4000;                        // 250 ms
inline constexpr float kEstimateGate = 0.002f;
inline constexpr std::uint32_t kReanchorFrames = 25;
inline constexpr std::uint64_t kMetricsEveryMs = 5000;

// The host stamp of the first mic frame that carries one; set once, 0 until then.
class MicClockAnchor {
public:
    void set_once(std::uint64_t ns) {
        std::uint64_t expected = 0;
        ns_.compare_exchange_strong(expected, ns);
    }
    std::optional<std::uint64_t> get() const {
        const std::uint64_t v = ns_.load();
        return v ? std::optional<std::uint64_t>(v) : std::nullopt;
    }

private:
    std::atomic<std::uint64_t> ns_{0};
};

struct StreamAnchor {
    std::uint64_t host_ns = 0;
    std::uint64_t pos = 0;
};

// Where the system stream stands against the mic stream: a baseline from the two host clocks and an
// acoustic offset from the delay estimator. The system position aligned with mic position p is
// p + base_offset + acoustic_offset.
struct AecAlignment {
    std::int64_t base_offset = 0;
    std::int64_t acoustic_offset = 0;
    std::int64_t divergence = 0;
    std::uint32_t out_of_window = 0;
    std::uint64_t next_estimate_at = kDelayWindowLen;
    std::deque<std::int64_t> accepted;  // at most 3
    std::optional<std::int64_t> last_estimate;

    std::int64_t total() const { return base_offset + acoustic_offset; }
    // Re-derives the baseline at mic position p from the two anchors when they lie within a second.
    void map_clock(std::uint64_t p, StreamAnchor mic, std::optional<StreamAnchor> system);
    // p + total(), saturating at both ends of the unsigned range.
    std::uint64_t aligned(std::uint64_t p) const;
    // One raw estimate of the total offset with its correlation ratio; true when it moved the offset.
    bool offer_estimate(std::int64_t offset, float ratio);
    // The reference window check for mic frame p against the render ring's end; re-anchors after 25
    // misaligned frames in a row and answers the (possibly new) aligned position.
    std::uint64_t check_reference(std::uint64_t p, std::uint64_t render_end);
};

// Reference starvation: the lost notice after 30 s of underruns without a pause over 5 s between them.
struct Starvation {
    using Instant = std::chrono::steady_clock::time_point;
    std::optional<Instant> starved_since;
    std::optional<Instant> last_underrun;
    bool lost_notified = false;

    // True when SystemAudioLost is due now.
    bool underrun(Instant now);
    // True when SystemAudioRecovered is due now.
    bool reference_found();
};

struct LiveAecInputs {
    NoticeSender notices;
    std::shared_ptr<std::atomic<bool>> speaker_routing;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed;
    std::shared_ptr<LevelHistory> levels;
    std::shared_ptr<SpeechSeed> env_floor;
    std::shared_ptr<flight_recorder::FlightRecorder> flight;
    std::shared_ptr<MicClockAnchor> clock_anchor;
    SteadyNow now;  // the steady clock when empty
};

class LiveAec {
public:
    explicit LiveAec(LiveAecInputs in);

    // Each answers the batch to send on (empty when nothing was processed).
    std::vector<std::int16_t> push_system(const audio_engine::TapFrame& frame);
    std::vector<std::int16_t> push_mic(const audio_engine::TapFrame& frame);

    bool has_canceller() const { return canceller_.has_value(); }
    bool engaged() const { return engaged_; }
    std::uint64_t underruns() const { return underrun_count_; }
    const AecAlignment& alignment() const { return align_; }
    std::uint64_t elapsed_ms() const { return elapsed_ms_; }
    std::uint64_t render_held() const { return render_.size(); }

private:
    std::vector<std::int16_t> run_frames();
    // Cleans one canceller frame against the reference at aligned position a, or passes it on as it is.
    void cancel(std::span<const std::int16_t> frame, std::uint64_t a, std::vector<std::int16_t>& batch);
    void count_underrun(bool cancelling);
    void notice(RecorderNotice n) const { notices_.send(std::move(n)); }
    void estimate_delay(std::uint64_t p);
    void finish(std::vector<std::int16_t>& batch);

    NoticeSender notices_;
    std::shared_ptr<std::atomic<bool>> routing_;
    std::shared_ptr<std::atomic<bool>> voice_processed_;
    std::shared_ptr<LevelHistory> levels_;
    std::shared_ptr<SpeechSeed> env_floor_;
    std::shared_ptr<flight_recorder::FlightRecorder> flight_;
    std::shared_ptr<MicClockAnchor> clock_anchor_;
    SteadyNow now_;

    std::optional<EchoCanceller> canceller_;
    std::deque<std::int16_t> mic_queue_;
    std::uint64_t mic_pos_ = 0;
    TimelineRing render_{kRenderRingLen};
    std::deque<std::int16_t> mic_window_;
    TimelineRing system_window_{kDelayWindowLen};
    StreamAnchor mic_anchor_;
    std::optional<StreamAnchor> system_anchor_;
    AecAlignment align_;
    std::uint64_t underrun_count_ = 0;
    Starvation starvation_;
    bool system_seen_ = false;
    bool engaged_ = false;
    Leveller leveller_;
    std::uint64_t elapsed_ms_ = 0;
    std::uint64_t next_metrics_at_ = 0;
    std::vector<float> mic_floats_;
    std::vector<float> system_floats_;
};

// What reaches the live AEC task: mic frames from the auto-gain stage and system frames from the tee, each
// stream ending with its marker.
struct AecInput {
    enum class Kind { Mic, System, MicClosed, SystemClosed } kind = Kind::Mic;
    audio_engine::TapFrame frame;
};
using AecInputSender = audio_engine::Sender<AecInput>;
using AecInputReceiver = audio_engine::Receiver<AecInput>;

// The task: runs until the mic stream ends, the mic audio feed's receiver is gone, or `stopping`.
void run_live_aec(LiveAecInputs in, AecInputReceiver input, live_asr::AudioSender mic_audio,
                  std::shared_ptr<const std::atomic<bool>> stopping);

}  // namespace recording::live_pipeline
