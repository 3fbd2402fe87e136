/*
 * Removes the echo of system audio from the live mic feed and levels the result. Each push stores
 * its frame and then runs run_frames, which cuts the mic queue into frames, finds the matching
 * reference position through AecAlignment and either cancels or passes the frame on raw. The
 * offset between the streams joins a part derived from host clocks with an acoustic part measured
 * by cross-correlation. Starvation turns lasting loss of the reference into one notice and its
 * return into another. LiveAec takes no lock around its queues, so run_live_aec feeds both streams
 * from a single loop.
 */
#include "recording/live/live_aec.hpp"

#include <algorithm>
#include <cmath>

#include "logging/log.hpp"
#include "numeric/saturating.hpp"
#include "xcorr/gcc_phat.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";
// Exactly 62500 ns, so the division loses nothing.
constexpr std::int64_t kNanosPerSample = 1'000'000'000 / 16000;
constexpr std::int64_t kOneSecondNs = 1'000'000'000;
constexpr std::int64_t kConfirmWithin = 320;   // 20 ms
constexpr std::int64_t kMoveBeyond = 160;      // 10 ms
constexpr std::int64_t kReanchorLead = 1600;   // 100 ms before the newest reference sample
constexpr std::uint64_t kUnderrunLogEvery = 500;
// The canceller cancels nothing when its reference is in step with the echo to the sample, but converges
// once the far end leads a little: the estimated offset leaves the reference this far ahead of its echo.
constexpr std::int64_t kReferenceLead = 160;  // 10 ms

// Widening to 128 bits lets a negative offset go below zero without wrapping: position 100 with
// offset -300 gives 0, not a value near 2^64.
std::uint64_t saturating_add(std::uint64_t p, std::int64_t d) {
    return numeric::saturate_cast<std::uint64_t>(static_cast<__int128>(p) + d);
}

void to_floats(auto begin, auto end, std::vector<float>& out) {
    out.clear();
    for (auto it = begin; it != end; ++it) out.push_back(static_cast<float>(*it) * (1.0f / 32768.0f));
}

}  // namespace

// Finds the system position that was current when mic sample p was captured, and stores the
// distance in base_offset. With the mic anchored at 1 s for position 0, p = 1600 falls at 1.1 s. A
// system anchor at 1.05 s for position 800 gives a divergence of 800 samples and a base_offset of
// 800 - 1600 + 800 = 0.
void AecAlignment::map_clock(std::uint64_t p, StreamAnchor mic, std::optional<StreamAnchor> system) {
    std::int64_t t = 0;
    if (mic.host_ns != 0) {
        const std::int64_t dp = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(mic.pos);
        t = static_cast<std::int64_t>(mic.host_ns) + dp * kNanosPerSample;
        if (t <= 0) t = 0;
    }
    // A zero time means the clock is unknown; the previous base_offset then stays in force.
    if (!system || t == 0 || system->host_ns == 0) return;
    const std::int64_t dt = t - static_cast<std::int64_t>(system->host_ns);
    // Anchors more than a second apart are not used to extrapolate, and the old mapping is kept.
    if (dt > kOneSecondNs || dt < -kOneSecondNs) return;
    divergence = dt * 16000 / kOneSecondNs;
    base_offset = static_cast<std::int64_t>(system->pos) - static_cast<std::int64_t>(p) + divergence;
}

std::uint64_t AecAlignment::aligned(std::uint64_t p) const { return saturating_add(p, total()); }

// Takes one measured offset and returns true only if the alignment moved. A ratio of 10 is
// accepted alone; from 5 upwards the offset must lie within 320 samples of the previous estimate.
bool AecAlignment::offer_estimate(std::int64_t offset, float ratio) {
    // A NaN ratio fails both comparisons.
    const bool confirmed = ratio >= 5.0f && last_estimate && std::llabs(offset - *last_estimate) <= kConfirmWithin;
    // Stored even when the estimate is rejected, so that the next one can be confirmed against it.
    last_estimate = offset;
    if (!(ratio >= 10.0f || confirmed)) return false;
    accepted.push_back(offset);
    if (accepted.size() > 3) accepted.pop_front();
    if (accepted.size() < 2) return false;
    std::vector<std::int64_t> sorted(accepted.begin(), accepted.end());
    std::sort(sorted.begin(), sorted.end());
    // The middle of three ignores a single outlier: 100, 900 and 1000 give 900. With two values it
    // is the larger one.
    const std::int64_t median = sorted[sorted.size() / 2];
    // Differences up to 10 ms are left alone, so small jitter in the estimates does not keep
    // shifting the reference.
    if (std::llabs(median - total()) <= kMoveBeyond) return false;
    logging::info(kTarget, "live AEC: acoustic offset {} \xe2\x86\x92 {} samples", total(), median);
    // Only the acoustic part changes, so later clock updates of base_offset keep the measured
    // delay.
    acoustic_offset = median - base_offset;
    out_of_window = 0;
    return true;
}

// Returns the reference position for mic frame p. It is in range if the reference window ends at
// or before render_end and no more than kDelayWindowLen samples behind it.
std::uint64_t AecAlignment::check_reference(std::uint64_t p, std::uint64_t render_end) {
    std::uint64_t a = aligned(p);
    const std::uint64_t d = render_end - kCancelFrame - a;  // modulo 2^64: a window past the end wraps high
    if (d <= kDelayWindowLen) {
        out_of_window = 0;
        return a;
    }
    // Only an unbroken run of kReanchorFrames misses re-anchors; any frame in range resets the
    // count.
    if (++out_of_window < kReanchorFrames) return a;
    out_of_window = 0;
    // Places the end of the window 1600 samples before the newest reference sample: with p +
    // kCancelFrame = 10000 and render_end = 20000 the offset becomes 8400.
    const std::int64_t fresh = static_cast<std::int64_t>(render_end) - static_cast<std::int64_t>(p + kCancelFrame) - kReanchorLead;
    logging::info(kTarget, "live AEC: reference clock re-anchored (offset {} \xe2\x86\x92 {} samples)", total(), fresh);
    // The clock part absorbs the jump so that the acoustic delay survives it.
    base_offset = fresh - acoustic_offset;
    return saturating_add(p, fresh);
}

// Returns true once, when underruns have gone on for 30 seconds with no gap above 5 seconds
// between them. A longer gap starts the count afresh, and after a report it stays silent until
// reference_found.
bool Starvation::underrun(Instant now) {
    if (last_underrun && now - *last_underrun > std::chrono::seconds(5)) {
        starved_since = now;
    } else if (!starved_since) {
        starved_since = now;
    }
    last_underrun = now;
    if (!lost_notified && std::chrono::duration_cast<std::chrono::seconds>(now - *starved_since).count() >= 30) {
        lost_notified = true;
        return true;
    }
    return false;
}

// True only if a loss was reported before, so each recovery notice answers a loss notice.
bool Starvation::reference_found() {
    starved_since.reset();
    if (!lost_notified) return false;
    lost_notified = false;
    return true;
}

LiveAec::LiveAec(LiveAecInputs in)
    : notices_(std::move(in.notices)),
      routing_(std::move(in.speaker_routing)),
      voice_processed_(std::move(in.mic_voice_processed)),
      levels_(std::move(in.levels)),
      env_floor_(std::move(in.env_floor)),
      flight_(std::move(in.flight)),
      clock_anchor_(std::move(in.clock_anchor)),
      now_(in.now ? std::move(in.now) : SteadyNow([] { return std::chrono::steady_clock::now(); })) {
    // The recorder is used without null checks later, so a private one fills in when none is
    // supplied.
    if (!flight_) flight_ = std::make_shared<flight_recorder::FlightRecorder>();
    auto created = EchoCanceller::create();
    if (created) {
        canceller_.emplace(std::move(*created));
    } else {
        logging::warn(kTarget, "live AEC: canceller init failed ({}) \xe2\x80\x94 live mic feed stays raw", created.error());
    }
}

std::vector<std::int16_t> LiveAec::push_system(const audio_engine::TapFrame& frame) {
    // This window serves only the delay estimate, so it is not filled without a canceller.
    if (canceller_) system_window_.push_frame(frame.stream_pos, frame.samples);
    if (frame.host_ns != 0) system_anchor_ = StreamAnchor{frame.host_ns, frame.stream_pos};
    render_.push_frame(frame.stream_pos, frame.samples);
    system_seen_ = true;
    // New reference audio may release mic frames that were waiting for it, so this push can return
    // output too.
    return run_frames();
}

std::vector<std::int16_t> LiveAec::push_mic(const audio_engine::TapFrame& frame) {
    if (frame.host_ns != 0) {
        if (clock_anchor_) clock_anchor_->set_once(frame.host_ns);
        mic_anchor_ = StreamAnchor{frame.host_ns, frame.stream_pos};
    }
    if (mic_queue_.empty()) {
        mic_pos_ = frame.stream_pos;
    } else {
        // The queue holds consecutive positions starting at mic_pos_. A small hole is filled with
        // zeros to keep that true: with queue_end at 1000, a frame at 1160 adds 160 zeros first.
        const std::uint64_t queue_end = mic_pos_ + mic_queue_.size();
        if (frame.stream_pos > queue_end) {
            const std::uint64_t gap = frame.stream_pos - queue_end;
            if (gap > kMicJumpLimit) {
                logging::warn(kTarget, "live AEC: mic stream jumped {} samples \xe2\x80\x94 resynced", gap);
                // A jump this large would mean a long stretch of made-up silence, so the queue
                // restarts at the new position.
                mic_queue_.clear();
                mic_pos_ = frame.stream_pos;
            } else {
                mic_queue_.insert(mic_queue_.end(), gap, 0);
            }
        }
    }
    mic_queue_.insert(mic_queue_.end(), frame.samples.begin(), frame.samples.end());
    return run_frames();
}

std::vector<std::int16_t> LiveAec::run_frames() {
    std::vector<std::int16_t> batch;
    std::array<std::int16_t, kCancelFrame> f{};
    while (mic_queue_.size() >= kCancelFrame) {
        // Pacing: the mic waits for its reference while little is queued.
        if (mic_queue_.size() <= kPacingLimit && system_seen_) {
            align_.map_clock(mic_pos_, mic_anchor_, system_anchor_);
            const std::uint64_t a = align_.aligned(mic_pos_);
            // Waits until the reference covers the whole frame from a. The order of the tests
            // matters, since the unsigned subtraction would wrap if end were below a. Above
            // kPacingLimit this wait is skipped, so a stalled reference can't hold up the mic.
            if (render_.empty() || render_.end() < a || render_.end() - a < kCancelFrame) break;
        }
        std::copy_n(mic_queue_.begin(), kCancelFrame, f.begin());
        mic_queue_.erase(mic_queue_.begin(), mic_queue_.begin() + kCancelFrame);
        const std::uint64_t p = mic_pos_;
        mic_pos_ += kCancelFrame;

        const bool want = routing_->load() && !voice_processed_->load();
        if (want != engaged_) {
            engaged_ = want;
            if (want) {
                if (canceller_) {
                    // Each switch to engaged starts with a recreated canceller. If that fails it
                    // is dropped for good and the mic stays raw.
                    if (auto fresh = canceller_->recreate(); !fresh) {
                        logging::warn(kTarget, "live AEC: canceller init failed ({}) \xe2\x80\x94 live mic feed stays raw",
                                      fresh.error());
                        canceller_.reset();
                    }
                }
                logging::info(kTarget, "live AEC: engaged (routing detected speakers)");
            }
        }
        if (canceller_) {
            mic_window_.insert(mic_window_.end(), f.begin(), f.end());
            while (mic_window_.size() > kDelayWindowLen) mic_window_.pop_front();
        }
        if (engaged_ && canceller_ && mic_pos_ >= align_.next_estimate_at && mic_window_.size() == kDelayWindowLen &&
            system_window_.size() == kDelayWindowLen)
            estimate_delay(p);

        // Repeated here because the pacing step above does not run when the queue is long.
        align_.map_clock(p, mic_anchor_, system_anchor_);
        std::uint64_t a = align_.aligned(p);
        if (!render_.empty()) a = align_.check_reference(p, render_.end());
        cancel(f, a, batch);
    }
    if (!batch.empty()) finish(batch);
    return batch;
}

void LiveAec::estimate_delay(std::uint64_t p) {
    // Set before the measurement, so a failed one also waits its turn: one window apart until
    // three estimates are accepted, then five.
    align_.next_estimate_at = mic_pos_ + (align_.accepted.size() < 3 ? kDelayWindowLen : 5 * kDelayWindowLen);
    to_floats(mic_window_.begin(), mic_window_.end(), mic_floats_);
    to_floats(system_window_.samples().begin(), system_window_.samples().end(), system_floats_);
    const auto peak = xcorr::gcc_phat(mic_floats_, system_floats_, kMaxLag, kEstimateGate);
    if (!peak) return;
    // Both windows are compared end to end, and the mic window ends at p + kCancelFrame. With that
    // at 48000, the system window ending at 50000 and a lag of 400, the offset is 50000 - 48000 -
    // 400 + 160 = 1760.
    const std::int64_t offset = static_cast<std::int64_t>(system_window_.end()) - static_cast<std::int64_t>(kCancelFrame) -
                                static_cast<std::int64_t>(p) - peak->lag + kReferenceLead;
    const bool applied = align_.offer_estimate(offset, peak->peak_ratio);
    flight_->record_aec_probe(static_cast<std::int64_t>(mic_pos_ / 16), offset, peak->peak_ratio, applied);
}

void LiveAec::count_underrun(bool cancelling) {
    ++underrun_count_;  // one count for both texts
    if (underrun_count_ == 1 || underrun_count_ % kUnderrunLogEvery == 0) {
        if (cancelling) {
            logging::warn(kTarget, "live AEC: reference underrun x{} \xe2\x80\x94 adaptation frozen", underrun_count_);
        } else {
            logging::warn(kTarget, "live path: system reference underrun x{} \xe2\x80\x94 far end not arriving", underrun_count_);
        }
    }
    if (starvation_.underrun(now_())) notice(notice::SystemAudioLost{});
}

// Appends exactly one frame to the batch, cleaned or raw, so the output keeps the length of the
// mic stream.
void LiveAec::cancel(std::span<const std::int16_t> frame, std::uint64_t a, std::vector<std::int16_t>& batch) {
    if (engaged_ && canceller_) {
        std::array<std::int16_t, kCancelFrame> reference{};
        if (render_.read_at(a, reference)) {
            if (starvation_.reference_found()) notice(notice::SystemAudioRecovered{});
            auto cleaned = canceller_->process(frame, reference);
            if (cleaned) {
                batch.insert(batch.end(), cleaned->begin(), cleaned->end());
                return;
            }
            logging::warn(kTarget, "live AEC: process failed ({}) \xe2\x80\x94 raw passthrough from here", cleaned.error());
            // One failed call ends cancelling for the rest of this object's life; this frame falls
            // through to the raw append.
            canceller_.reset();
        } else if (system_seen_) {
            count_underrun(true);
        }
    } else if (!render_.empty() && a < render_.end()) {
        // With no cancelling to use it, the reference is discarded up to the end of this frame so
        // that it does not pile up.
        render_.drop_before(saturating_add(a, static_cast<std::int64_t>(kCancelFrame)));
        if (starvation_.reference_found()) notice(notice::SystemAudioRecovered{});
    } else if (system_seen_) {
        count_underrun(false);
    }
    batch.insert(batch.end(), frame.begin(), frame.end());
}

void LiveAec::finish(std::vector<std::int16_t>& batch) {
    const float peak = peak_of(batch);
    const std::uint64_t before = elapsed_ms_;
    // 16 samples make one millisecond.
    elapsed_ms_ += batch.size() / 16;
    leveller_.floor = env_floor_ ? env_floor_->load() : kDefaultSpeechSeed;
    const float gain = leveller_.level(batch, peak);
    // Records the peak after gain, capped at full scale, under the time at which the batch began.
    if (levels_) levels_->record_peak(before, std::min(gain * peak, 1.0f));
    if (elapsed_ms_ < next_metrics_at_) return;
    next_metrics_at_ = elapsed_ms_ + kMetricsEveryMs;
    const auto t = static_cast<std::int64_t>(elapsed_ms_);
    flight_->record_agc(t, "mic", gain, leveller_.env, peak, leveller_.floor);
    flight_->record_clock(t, mic_anchor_.host_ns, system_anchor_ ? system_anchor_->host_ns : 0, elapsed_ms_ * 16,
                          system_anchor_ ? system_anchor_->pos : 0, align_.base_offset, align_.divergence);
    EchoCanceller::Statistics stats;
    bool active = false;
    if (canceller_) {
        active = routing_->load() && !voice_processed_->load();
        stats = canceller_->statistics();
    }
    std::optional<std::uint32_t> delay;
    // A negative delay is left out instead of wrapping to a huge unsigned number.
    if (stats.delay_ms && *stats.delay_ms >= 0) delay = static_cast<std::uint32_t>(*stats.delay_ms);
    flight_->record_aec(t, active, underrun_count_, stats.erl_db, stats.erle_db, stats.residual_echo, delay);
}

void run_live_aec(LiveAecInputs in, AecInputReceiver input, live_asr::AudioSender mic_audio,
                  std::shared_ptr<const std::atomic<bool>> stopping) {
    LiveAec aec(std::move(in));
    while (!stopping->load()) {
        // The timeout bounds how long a stop request goes unnoticed while no audio arrives.
        auto got = input.recv_for(std::chrono::milliseconds(100));
        if (!got) {
            if (input.is_closed()) return;
            continue;
        }
        std::vector<std::int16_t> batch;
        switch (got->kind) {
            case AecInput::Kind::Mic: batch = aec.push_mic(got->frame); break;
            case AecInput::Kind::System: batch = aec.push_system(got->frame); break;
            case AecInput::Kind::MicClosed: return;
            // Losing system audio does not end the mic feed, whereas a closed mic stream ends the
            // loop.
            case AecInput::Kind::SystemClosed: continue;
        }
        if (!batch.empty() && !mic_audio.try_send(std::move(batch))) return;
    }
}

}  // namespace recording::live_pipeline
