/*
 * Watches two capture tracks for missing frames, digital silence, very low level and long
 * stretches without loud sound. The capture side calls stamp() for each frame, which records in
 * shared atomics when a frame of each loudness class last arrived. On every tick
 * run_capture_health() has CaptureHealth compare those times with the current one and emit an
 * event only when a condition starts or ends. health_tick() forwards the events and counts those
 * that mean the mic went silent. Stamps and ticks must count milliseconds from the same starting
 * point, or the windows mean nothing.
 */
#include "recording/supervision/capture_health.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>

#include "logging/log.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";
namespace ev = audio_engine::device_event;

// Clamps at 0 because a stamp may be newer than the tick's own time, and an unsigned subtraction
// would wrap to a huge age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

std::int16_t frame_peak(std::span<const std::int16_t> samples) {
    int peak = 0;
    // Widening to int first matters for -32768, whose absolute value does not fit in 16 bits; the
    // cap below then returns it as 32767.
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return static_cast<std::int16_t>(std::min(peak, 32767));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    // A start that lies in the future counts as 0, so a negative duration never becomes a huge
    // unsigned number. Fractions are cut off: 1.9 ms gives 1.
    if (now <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void CaptureHealthStamps::stamp(std::span<const std::int16_t> samples, std::uint64_t now_ms) {
    // Zero in a stamp means "never", so a frame arriving in the first millisecond is recorded as
    // 1.
    const std::uint64_t now = std::max<std::uint64_t>(now_ms, 1);
    // Relaxed stores give no order between the fields, so a concurrent evaluate() may see a new
    // last_frame_ms beside an older last_nonzero_ms.
    last_frame_ms.store(now, std::memory_order_relaxed);
    const std::int16_t peak = frame_peak(samples);
    if (peak > 0) last_nonzero_ms.store(now, std::memory_order_relaxed);
    if (peak > kAudiblePeak) last_audible_ms.store(now, std::memory_order_relaxed);
    const std::int16_t threshold = loud_threshold.load(std::memory_order_relaxed);
    // A threshold of 0 or less means that no loudness level is set, and last_loud_ms is then left
    // alone.
    if (threshold > 0 && peak >= threshold) last_loud_ms.store(now, std::memory_order_relaxed);
}

CaptureHealth::CaptureHealth(std::shared_ptr<CaptureHealthStamps> mic, std::shared_ptr<CaptureHealthStamps> system)
    : tracks_{{std::move(mic), audio_engine::CaptureTrack::Mic}, {std::move(system), audio_engine::CaptureTrack::System}} {}

// While paused nothing is examined and no event comes out; the tracks keep their stalled, silent,
// quiet and dead_air flags. The first tick after the pause only restarts the windows, so the
// paused time is not mistaken for a dead stream or silence.
std::vector<audio_engine::DeviceEvent> CaptureHealth::evaluate(std::uint64_t now_ms, bool paused) {
    std::vector<audio_engine::DeviceEvent> out;
    if (paused) {
        paused_ = true;
        return out;
    }
    if (paused_) {
        // First tick after a resume: every window starts again from here. A system track that never
        // delivered stays unwatched.
        paused_ = false;
        const std::uint64_t now = std::max<std::uint64_t>(now_ms, 1);
        for (auto& t : tracks_) {
            if (t.track == audio_engine::CaptureTrack::System && t.stamps->last_frame_ms.load(std::memory_order_relaxed) == 0)
                continue;
            t.stamps->last_frame_ms.store(now, std::memory_order_relaxed);
            t.stamps->last_audible_ms.store(now, std::memory_order_relaxed);
            t.stamps->last_nonzero_ms.store(now, std::memory_order_relaxed);
            t.stamps->last_loud_ms.store(now, std::memory_order_relaxed);
        }
        return out;
    }
    for (auto& t : tracks_) examine(t, now_ms, out);
    return out;
}

// Compares the age of each stamp with its window and emits an event only when a flag flips. The
// conditions are ranked: a stalled stream hides the level checks, silence hides quiet, and either
// silence or quiet keeps dead air from starting.
void CaptureHealth::examine(TrackHealth& t, std::uint64_t now, std::vector<audio_engine::DeviceEvent>& out) {
    auto& s = *t.stamps;
    const std::uint64_t last_frame = s.last_frame_ms.load(std::memory_order_relaxed);
    // The system track is watched only once it has delivered a frame.
    if (last_frame == 0 && t.track == audio_engine::CaptureTrack::System) return;
    // A mic that never delivered has stamp 0, so its age is the whole running time and it is
    // reported as stalled once that exceeds the window.
    const bool flowing = since(now, last_frame) <= kFrameWindowMs;
    bool held = false;
    bool check_quiet_end = true;
    if (!flowing) {
        if (!t.stalled) {
            t.stalled = true;
            out.emplace_back(ev::StreamDied{t.track, audio_engine::NoFrames{}});
        }
    } else {
        t.stalled = false;
        // A stamp of 0 is read as 1, so a track that has carried only zeros is measured from the
        // start of the capture.
        const std::uint64_t nonzero = std::max<std::uint64_t>(s.last_nonzero_ms.load(std::memory_order_relaxed), 1);
        if (since(now, nonzero) > kSilenceWindowMs) {
            if (!t.silent) {
                t.silent = true;
                out.emplace_back(ev::SilenceStarted{t.track});
            }
            held = true;
        } else {
            if (t.silent) {
                t.silent = false;
                out.emplace_back(ev::SilenceEnded{t.track});
            }
            const std::uint64_t audible = std::max<std::uint64_t>(s.last_audible_ms.load(std::memory_order_relaxed), 1);
            if (since(now, audible) > kQuietWindowMs) {
                held = true;
                if (!t.quiet) {
                    t.quiet = true;
                    out.emplace_back(ev::QuietStarted{t.track});
                }
                // Quiet continues, so the end check below is skipped. When silence takes over
                // instead, the check still runs and QuietEnded follows SilenceStarted in the same
                // tick.
                check_quiet_end = false;
            }
        }
    }
    // Without flowing frames nothing is known about the level, so a quiet state stays open across
    // a stall.
    if (check_quiet_end && flowing && t.quiet) {
        t.quiet = false;
        out.emplace_back(ev::QuietEnded{t.track});
    }
    const std::uint64_t loud = std::max<std::uint64_t>(s.last_loud_ms.load(std::memory_order_relaxed), 1);
    // Clearing the threshold to 0 also ends a dead-air state that is already open, on the next
    // tick with flowing frames.
    if (s.loud_threshold.load(std::memory_order_relaxed) > 0 && since(now, loud) > kDeadAirWindowMs) {
        if (flowing && !held && !t.dead_air) {
            t.dead_air = true;
            out.emplace_back(ev::DeadAirStarted{t.track});
        }
    } else if (flowing && t.dead_air) {
        t.dead_air = false;
        out.emplace_back(ev::DeadAirEnded{t.track});
    }
}

HealthTickOutput health_tick(CaptureHealth& health, std::uint64_t now_ms, bool paused,
                             const audio_engine::DeviceEventSender& events) {
    HealthTickOutput out;
    out.events = health.evaluate(now_ms, paused);
    for (const auto& e : out.events) {
        logging::debug(kTarget, "capture health: {}", audio_engine::debug_string(e));
        events.send(e);  // a closed queue drops it
        const auto* died = std::get_if<ev::StreamDied>(&e);
        const auto* silent = std::get_if<ev::SilenceStarted>(&e);
        // StreamDied and SilenceStarted come from opposite branches of examine(), so one tick adds
        // at most 1 for the mic.
        if ((died && died->track == audio_engine::CaptureTrack::Mic) ||
            (silent && silent->track == audio_engine::CaptureTrack::Mic))
            ++out.mic_silent;
    }
    return out;
}

asio::awaitable<void> run_capture_health(CaptureHealthInputs in) {
    // Loops without a normal exit; it ends when an exception leaves one of the awaits or the
    // coroutine is destroyed.
    CaptureHealth health(in.mic, in.system);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        // Advancing the deadline rather than adding to the current time keeps the ticks from
        // drifting. After a delay the missed ticks run back to back.
        next += kHealthTick;
        const std::uint64_t now = elapsed_ms(in.started, std::chrono::steady_clock::now());
        // A null paused pointer counts as not paused.
        const bool paused = in.paused && in.paused->load();
        const auto tick = health_tick(health, now, paused, in.events);
        for (std::size_t i = 0; i < tick.mic_silent; ++i)
            co_await in.updates.send(LiveUpdate{audio_engine::CaptureTrack::Mic, {update::MicSilent{now}}});
    }
}

void run_system_stamper(std::chrono::steady_clock::time_point started, audio_engine::TapReceiver tap,
                        std::shared_ptr<CaptureHealthStamps> stamps, std::shared_ptr<const std::atomic<bool>> stopping) {
    while (!stopping->load()) {
        // The timeout bounds how long a set stopping flag goes unnoticed when no frames arrive, at
        // about 100 ms.
        auto frame = tap.recv_for(std::chrono::milliseconds(100));
        if (frame) {
            stamps->stamp(frame->samples, elapsed_ms(started, std::chrono::steady_clock::now()));
        } else if (tap.is_closed()) {
            break;
        }
    }
}

}  // namespace recording::live_pipeline
