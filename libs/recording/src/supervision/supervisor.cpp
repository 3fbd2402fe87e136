/*
 * Keeps audio capture alive by reacting to device events on a thread of its own: it switches or
 * rebuilds the mic, reopens the system stream and raises notices about the outcome.
 * spawn_supervisor() starts the thread, whose loop hands each event to the matching on() overload.
 * Urgent events are acted on at once, while others only set a flag that quiet_tick() works off
 * after a second without events. Recovery attempts draw on a budget per track. The Supervisor's
 * own state belongs to that thread, whereas known devices, the active mic and the volume writes
 * are shared and locked by their own mutexes.
 */
#include "recording/supervision/supervisor.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "audio_engine/thread_name.hpp"
#include "logging/log.hpp"

namespace recording::supervisor {
namespace {

using namespace std::chrono_literals;
using audio_engine::CaptureTrack;
using audio_engine::DeviceEvent;
using audio_engine::SourceInfo;
namespace ev = audio_engine::device_event;

constexpr std::string_view kTarget = "recording::supervisor";
// Deferred work runs only when this long passes without an event, so a burst of events postpones
// it and is handled as one.
constexpr auto kTick = 1s;
constexpr auto kBudgetCoolDown = 30s;
constexpr auto kRecoveryPause = 500ms;
constexpr auto kHeldRetry = 15s;
constexpr auto kBoutSpacing = 300s;
constexpr std::uint8_t kBudgetAttempts = 3;
constexpr float kOwnWriteTolerance = 0.17f;
constexpr std::uint64_t kOwnWriteMaxAgeMs = 2000;
constexpr float kVolumeDeadband = 0.05f;

// The clock used when the context brings none. Waiting goes through the clock as well, so a
// replacement controls both the time and the delivery of events.
class SystemClock final : public SupervisorClock {
public:
    MonoTime now() override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
    NextEvent wait_event(audio_engine::DeviceEventReceiver& events, std::chrono::nanoseconds timeout) override {
        // The receive comes first, so the closed state is reported only when no event could be
        // taken.
        if (auto e = events.recv_for(timeout)) return std::move(*e);
        if (events.is_closed()) return EventsClosed{};
        return EventTimeout{};
    }
};

// Allows three attempts per track, then refuses until a reset. A reset comes from 30 s without a
// request or from a wake, and for the mic also from its recovery.
struct RecoveryBudget {
    std::optional<MonoTime> last_attempt;
    bool exhausted = false;
    std::uint8_t attempts = 0;

    void reset() { *this = RecoveryBudget{}; }
};

struct SilenceState {
    // Start of the last bout that was allowed to recover; suppressed bouts do not move it.
    std::optional<MonoTime> last_bout_at;
    // Set by silence or dead air and cleared in held_mic_recovered().
    bool bout_active = false;
    // True only between SilenceStarted and SilenceEnded; dead air alone leaves it false.
    bool silent = false;
    // A notice about a failing mic has been raised, so MicRecovered is owed once the signal
    // returns.
    bool notice_outstanding = false;
    // Whether the current bout may trigger failovers, decided once when the bout begins.
    bool recovery_allowed = false;
};

std::string_view ok_or_failed(bool ok) { return ok ? "ok" : "failed"; }

class Supervisor {
public:
    Supervisor(SupervisorContext ctx, NoticeSender notices, std::shared_ptr<std::atomic<bool>> stop)
        : ctx_(std::move(ctx)), notices_(std::move(notices)), stop_(std::move(stop)) {
        if (!ctx_.clock) ctx_.clock = system_clock();
        // A plain pointer into ctx_.clock, which keeps the object alive for as long as the
        // Supervisor exists.
        clock_ = ctx_.clock.get();
    }

    void run() {
        seed_known_devices();
        // Taken before the loop, since wake_check() would otherwise compare its first reading with
        // the epoch.
        last_mono_ = clock_->now();
        last_wall_ = clock_->wall_now();
        while (!stop_->load()) {
            cool_down();
            auto next = clock_->wait_event(ctx_.events, kTick);
            if (stop_->load()) break;  // woken by the stop: what arrived with it is not acted on
            if (auto* event = std::get_if<DeviceEvent>(&next)) {
                handle_event(*event);
            } else if (std::holds_alternative<EventsClosed>(next)) {
                break;
            } else {
                quiet_tick();
            }
        }
    }

private:
    // ----- ticks -----

    void cool_down() {
        const auto now = clock_->now();
        for (auto* b : {&mic_budget_, &system_budget_})
            if (b->last_attempt && now - *b->last_attempt >= kBudgetCoolDown) b->reset();
    }

    // Works off what the events left behind. The wake check goes first because post_wake() sets
    // devices_changed_, which the same tick then handles. Several output changes in a row lead to
    // one reopen, and the output hook runs after it.
    void quiet_tick() {
        wake_check();
        if (devices_changed_) {
            devices_changed_ = false;
            seed_known_devices();
        }
        if (!paused()) hold_and_silence_check();
        if (reopen_pending_) {
            reopen_pending_ = false;
            const bool ok = ctx_.reopen_system();
            logging::info(kTarget, "supervisor: default output moved — system reopen {}", ok ? "succeeded" : "failed");
        }
        if (hook_pending_) {
            hook_pending_ = false;
            ctx_.output_change_hook();
        }
    }

    // Finds a suspend by comparing two clocks: on Linux the steady clock stands still during sleep
    // while the wall clock moves on. If the wall clock advanced 61 s and the steady one 1 s, the
    // gap is 60 s and counts as a wake.
    void wake_check() {
        const auto mono_now = clock_->now();
        const auto wall_now = clock_->wall_now();
        const auto mono = std::max(std::chrono::nanoseconds(0), mono_now - last_mono_);
        // A wall clock that was set back would give a negative span; using the steady span instead
        // makes the gap 0.
        const auto wall = wall_now < last_wall_ ? mono : std::chrono::nanoseconds(wall_now - last_wall_);
        last_mono_ = mono_now;
        last_wall_ = clock_->wall_now();
        if (wall >= mono) {
            const auto gap = wall - mono;
            // The cast drops fractions, so a gap of 4.9 s counts as 4 and is ignored; it takes 5
            // full seconds.
            if (std::chrono::duration_cast<std::chrono::seconds>(gap).count() > 4) handle_event(ev::SystemWoke{gap});
        }
    }

    // Works in two modes. Normally each quiet tick of an allowed bout requests another failover,
    // and those requests also keep an exhausted budget from cooling down while the bout lasts.
    // Once held_retry_at_ is set, the current mic is rebuilt every 15 s instead, without using the
    // budget.
    void hold_and_silence_check() {
        if (!held_retry_at_) {
            if (silence_.bout_active && silence_.recovery_allowed) fail_over_mic("silent while streaming");
            return;
        }
        const auto now = clock_->now();
        if (now - *held_retry_at_ < kHeldRetry) return;
        // Moved forward before the device is looked up, so a missing mic also waits the full 15 s.
        held_retry_at_ = now;
        const std::string id = ctx_.active_mic->snapshot().id;
        const auto sources = ctx_.list_sources();
        if (auto same = find_by_id(sources, id)) {
            // The target has the same id, so no MicFailedOver notice is raised. Hold mode stays on
            // even after success, until a signal or a wake ends it.
            const bool ok = switch_to_mic(*same, id);
            logging::info(kTarget, "supervisor: held-mic retry rebuild {}", ok ? "issued" : "failed");
        } else {
            logging::warn(kTarget, "supervisor: held-mic retry — '{}' not enumerable, waiting", id);
        }
    }

    // ----- events -----

    void handle_event(const DeviceEvent& event) {
        const auto level =
            std::holds_alternative<ev::VolumeChanged>(event) ? logging::Level::Debug : logging::Level::Info;
        logging::log(level, kTarget, "supervisor: {}", audio_engine::debug_string(event));
        // Picks the on() overload by event type; an event type without one does not compile.
        std::visit([this](const auto& e) { on(e); }, event);
    }

    void on(const ev::DeviceAdded& e) {
        {
            std::unique_lock lock(ctx_.known_devices->mutex);
            // try_emplace leaves an existing entry and its numeric id intact. A new entry has no
            // numeric id until the next quiet tick reads the source list.
            ctx_.known_devices->map.try_emplace(e.key, KnownDevice{std::nullopt, e.kind});
        }
        devices_changed_ = true;
    }
    void on(const ev::DeviceRemoved& e) {
        {
            std::unique_lock lock(ctx_.known_devices->mutex);
            ctx_.known_devices->map.erase(e.key);
        }
        devices_changed_ = true;
        // Losing the active mic is handled at once and without touching the budget, because
        // retrying the same device is pointless.
        if (e.key.value == ctx_.active_mic->snapshot().id && !paused()) vanished_mic(e.key.value);
    }
    void on(const ev::DefaultInputChanged&) {}
    void on(const ev::DefaultOutputChanged& e) {
        // Echo cancellation follows the new output immediately, while the reopen waits for a quiet
        // tick. With live_aec_fixed set it is left as it is.
        if (!ctx_.live_aec_fixed) follow_output_class(e.output_class);
        reopen_pending_ = true;
        hook_pending_ = true;
    }
    void on(const ev::ProfileChanged&) { devices_changed_ = true; }
    void on(const ev::VolumeChanged& e) { external_volume(e); }
    void on(const ev::StreamDied& e) {
        if (paused()) return;
        if (e.track == CaptureTrack::System) {
            // In hold mode a dying mic stream is ignored, since the 15 s retry already takes care
            // of rebuilding it.
            reconnect_system(audio_engine::debug_string(e.reason));
        } else if (!held_retry_at_) {
            fail_over_mic(audio_engine::debug_string(e.reason));
        }
    }
    void on(const ev::SilenceStarted& e) {
        if (e.track != CaptureTrack::Mic) return;
        silence_.silent = true;
        if (!silence_.bout_active) begin_silence_bout();
    }
    void on(const ev::SilenceEnded& e) {
        if (e.track != CaptureTrack::Mic) return;
        silence_.silent = false;
        held_mic_recovered();
    }
    void on(const ev::QuietStarted& e) {
        // Not raised during a bout, which already covers the problem, nor while the mic is
        // voice-processed.
        if (e.track == CaptureTrack::Mic && !silence_.bout_active && !ctx_.mic_voice_processed->load())
            raise(notice::MicVeryQuiet{});
    }
    void on(const ev::QuietEnded&) {}
    void on(const ev::DeadAirStarted& e) {
        if (e.track != CaptureTrack::Mic || silence_.bout_active) return;
        begin_silence_bout();
        // Dead air tells the user right away, so the recovery must be announced too. Plain silence
        // raises no notice of its own.
        silence_.notice_outstanding = true;
        raise(notice::MicDeadAir{});
    }
    void on(const ev::DeadAirEnded& e) {
        // While the mic is still silent, the end of dead air does not close the bout; SilenceEnded
        // does that.
        if (e.track == CaptureTrack::Mic && !silence_.silent) held_mic_recovered();
    }
    void on(const ev::SinkInputAdded& e) { ctx_.sink_input_hook(e.stream_id); }
    void on(const ev::SystemWoke& e) { post_wake(e.gap); }

    // ----- rules -----

    void follow_output_class(audio_engine::OutputClass output_class) {
        // Every class other than Headphone engages the canceller.
        const bool engage = output_class != audio_engine::OutputClass::Headphone;
        // Latched before the line, which readers may take as the latch.
        if (engage) ctx_.speaker_output_seen->store(true);
        // exchange() returns the previous value, so the line is logged only when the state really
        // changes.
        if (ctx_.live_aec_engaged->exchange(engage) != engage)
            logging::info(kTarget, "supervisor: live AEC {} (default output now {})", engage ? "engaged" : "disengaged",
                          audio_engine::to_string(output_class));
    }

    // The order of the checks matters. The recorder's own writes only move the baseline, a mute is
    // reported before any volume comparison, and small changes are dropped last. With a baseline
    // of 0.50, a change to 0.53 is ignored and the baseline stays, so a further step to 0.56
    // exceeds the 0.05 and is announced.
    void external_volume(const ev::VolumeChanged& e) {
        if (e.key.value != ctx_.active_mic->snapshot().id) return;
        if (is_own_write(e)) {
            volume_baseline_ = {e.key.value, e.volume};
            return;
        }
        if (e.muted) {
            logging::warn(kTarget, "supervisor: active mic muted outside Tamsu");
            raise(notice::MicMutedExternally{});
            return;
        }
        if (volume_baseline_ && volume_baseline_->first == e.key.value &&
            std::fabs(e.volume - volume_baseline_->second) < kVolumeDeadband) {
            logging::debug(kTarget,
                           "supervisor: external volume change on active mic ({:.2f}) within deadband of baseline "
                           "({:.2f}) — ignored",
                           e.volume, volume_baseline_->second);
            return;
        }
        volume_baseline_ = {e.key.value, e.volume};
        logging::info(kTarget, "supervisor: external volume change on active mic ({:.2f}) — re-baselining", e.volume);
        ctx_.announce_mic();
    }

    // Events name a device by key but the write log uses numeric ids, so the key is translated
    // first; without a numeric id the change counts as external. A write of 0.50 at 10000 ms
    // claims an event of 0.60 at 11500 ms: the difference of 0.10 is under 0.17 and the age of
    // 1500 ms is within 2000.
    bool is_own_write(const ev::VolumeChanged& e) {
        std::optional<std::uint32_t> numeric;
        {
            std::shared_lock lock(ctx_.known_devices->mutex);
            if (auto it = ctx_.known_devices->map.find(e.key); it != ctx_.known_devices->map.end())
                numeric = it->second.numeric_id;
        }
        if (!numeric) return false;
        const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - ctx_.started);
        // Ages make sense only if the logged at_ms values also count from ctx_.started.
        const std::uint64_t now_ms = since_start.count() > 0 ? static_cast<std::uint64_t>(since_start.count()) : 0;
        std::lock_guard lock(ctx_.volume_writes->mutex);
        for (const auto& w : ctx_.volume_writes->entries) {
            const std::uint64_t age = now_ms > w.at_ms ? now_ms - w.at_ms : 0;
            if (w.numeric_id == *numeric && std::fabs(w.volume - e.volume) < kOwnWriteTolerance &&
                age <= kOwnWriteMaxAgeMs)
                return true;
        }
        return false;
    }

    bool try_spend(RecoveryBudget& budget, CaptureTrack track, std::string_view reason) {
        // Stamped even when the request is refused, so continued failures hold back the cool-down.
        budget.last_attempt = clock_->now();
        if (budget.exhausted) return false;
        if (budget.attempts < kBudgetAttempts) {
            ++budget.attempts;
            return true;
        }
        // Reached by the fourth request, which raises ReconnectFailed once; later ones return
        // above without a notice.
        budget.exhausted = true;
        logging::error(kTarget, "supervisor: {} recovery budget exhausted ({})", audio_engine::to_string(track), reason);
        raise(notice::ReconnectFailed{track});
        return false;
    }

    // Allows recovery only if the last allowed bout began at least 300 s ago. After an allowed
    // bout at 0 s, one at 200 s is suppressed, and one at 310 s is allowed because the suppressed
    // one did not move last_bout_at.
    void begin_silence_bout() {
        silence_.bout_active = true;
        const auto now = clock_->now();
        if (!silence_.last_bout_at || now - *silence_.last_bout_at >= kBoutSpacing) {
            silence_.recovery_allowed = true;
            silence_.last_bout_at = now;
        } else {
            silence_.recovery_allowed = false;
            logging::warn(kTarget, "supervisor: mic silence recovery suppressed — previous bout too recent");
        }
    }

    // Makes one attempt per call. The first two prefer to rebuild the current mic, and the third
    // looks for another one. If there is none, hold mode begins and the current mic is rebuilt
    // once more, provided it is still listed.
    void fail_over_mic(std::string_view reason) {
        if (!try_spend(mic_budget_, CaptureTrack::Mic, reason)) return;
        // Blocks the supervisor thread, so events wait in the queue meanwhile.
        clock_->sleep_for(kRecoveryPause);
        const unsigned n = mic_budget_.attempts;
        const std::string id = ctx_.active_mic->snapshot().id;
        const auto sources = ctx_.list_sources();
        auto target = pick_mic(id, sources, n < kBudgetAttempts);
        if (n == kBudgetAttempts && !target) {
            held_retry_at_ = clock_->now();
            logging::warn(kTarget, "supervisor: no physical mic to fail over to — staying on '{}', retrying every {}s", id,
                          std::chrono::seconds(kHeldRetry).count());
            silence_.notice_outstanding = true;
            raise(notice::MicRetrying{});
            target = find_by_id(sources, id);
        }
        std::string_view result = "failed";
        if (target && switch_to_mic(*target, id)) result = "issued";
        logging::warn(kTarget, "supervisor: mic recovery ({}) attempt {} {}", reason, n, result);
    }

    void vanished_mic(const std::string& removed) {
        const auto target = pick_mic(removed, ctx_.list_sources(), false);
        if (target && switch_to_mic(*target, removed)) {
            logging::warn(kTarget, "supervisor: active mic '{}' vanished — failed over to '{}'", removed,
                          target->description);
            return;
        }
        // Without a replacement the notice goes out directly, whatever is left of the mic budget.
        raise(notice::ReconnectFailed{CaptureTrack::Mic});
    }

    void reconnect_system(const std::string& reason) {
        if (!try_spend(system_budget_, CaptureTrack::System, reason)) return;
        clock_->sleep_for(kRecoveryPause);
        const bool ok = ctx_.reopen_system();
        logging::warn(kTarget, "supervisor: System died ({}) — reconnect attempt {} {}", reason,
                      static_cast<unsigned>(system_budget_.attempts), ok ? "succeeded" : "failed");
    }

    // Also called when no mic was held, in which case it just ends the bout and refills the
    // budget. last_bout_at stays, so a mic that keeps falling silent is still limited by the 300 s
    // spacing.
    void held_mic_recovered() {
        silence_.bout_active = false;
        mic_budget_.reset();
        held_retry_at_.reset();
        if (silence_.notice_outstanding) {
            silence_.notice_outstanding = false;
            logging::info(kTarget, "supervisor: held mic recovered — signal is back");
            raise(notice::MicRecovered{});
        }
    }

    // Failures from before the sleep no longer count, so budgets, hold mode and bout spacing are
    // cleared even when paused. The restarts bypass try_spend() and leave the fresh budgets whole.
    void post_wake(std::chrono::nanoseconds gap) {
        logging::warn(kTarget, "supervisor: system woke after a {:.0f}s gap — restarting streams",
                      std::chrono::duration<double>(gap).count());
        mic_budget_.reset();
        system_budget_.reset();
        held_retry_at_.reset();
        silence_.last_bout_at.reset();
        devices_changed_ = true;
        if (paused()) return;
        const std::string id = ctx_.active_mic->snapshot().id;
        if (auto target = pick_mic(id, ctx_.list_sources(), true)) {
            const bool ok = switch_to_mic(*target, id);
            logging::info(kTarget, "supervisor: post-wake mic restart {}", ok_or_failed(ok));
        }
        const bool ok = ctx_.reopen_system();
        logging::info(kTarget, "supervisor: post-wake system reopen {}", ok_or_failed(ok));
    }

    // ----- mic choice -----

    static std::optional<SourceInfo> find_by_id(const std::vector<SourceInfo>& sources, const std::string& id) {
        for (const auto& s : sources)
            if (s.key.value == id) return s;
        return std::nullopt;
    }

    // Picks in order of preference: the same mic if wanted, the one it replaced, the default
    // input, then the first other source that is not a monitor. If A failed over to B and B dies,
    // A is tried before the default. Apart from the first case, the mic with the given id is
    // excluded.
    std::optional<SourceInfo> pick_mic(const std::string& id, const std::vector<SourceInfo>& sources,
                                       bool prefer_same) {
        if (prefer_same)
            if (auto same = find_by_id(sources, id)) return same;
        auto other_physical = [&](const std::string& wanted) -> std::optional<SourceInfo> {
            for (const auto& s : sources)
                if (!s.is_monitor && s.key.value != id && s.key.value == wanted) return s;
            return std::nullopt;
        };
        if (auto replaced = ctx_.active_mic->snapshot().replaced_id)
            if (auto s = other_physical(*replaced)) return s;
        // The default_input callback is optional; an empty one skips this step.
        if (auto def = ctx_.default_input ? ctx_.default_input() : std::nullopt)
            if (auto s = other_physical(def->value)) return s;
        for (const auto& s : sources)
            if (!s.is_monitor && s.key.value != id) return s;
        return std::nullopt;
    }

    // Returns false without touching active_mic when the switch fails, so the record keeps naming
    // the mic in use before.
    bool switch_to_mic(const SourceInfo& target, const std::string& previous) {
        const bool changed = target.key.value != previous;
        if (!ctx_.switch_mic(target)) return false;
        {
            // Locked only for the update, not during switch_mic() or the notice.
            std::lock_guard lock(ctx_.active_mic->mutex);
            auto& mic = ctx_.active_mic->mic;
            // A rebuild of the same mic must not overwrite this, or the mic would be listed as its
            // own replacement. The numeric id is refreshed in both cases.
            if (changed) mic.replaced_id = previous;
            mic.numeric_id = target.id;
            mic.id = target.key.value;
        }
        if (changed) raise(notice::MicFailedOver{target.description, target.id});
        return true;
    }

    // ----- shared -----

    void seed_known_devices() {
        // Read before the lock is taken, so others are not kept waiting for the enumeration.
        // Entries are added or overwritten but not removed; that is left to DeviceRemoved.
        const auto sources = ctx_.list_sources();
        std::unique_lock lock(ctx_.known_devices->mutex);
        for (const auto& s : sources)
            ctx_.known_devices->map[s.key] =
                KnownDevice{s.id, s.is_monitor ? audio_engine::SourceKind::Monitor : audio_engine::SourceKind::Mic};
    }

    bool paused() const { return ctx_.paused->load(); }
    void raise(RecorderNotice n) { notices_.send(std::move(n)); }

    SupervisorContext ctx_;
    SupervisorClock* clock_ = nullptr;
    NoticeSender notices_;
    std::shared_ptr<std::atomic<bool>> stop_;

    RecoveryBudget mic_budget_;
    RecoveryBudget system_budget_;
    SilenceState silence_;
    // Having a value means hold mode is on; the value is the time of the last rebuild.
    std::optional<MonoTime> held_retry_at_;
    // Key and volume last accepted for the active mic, empty until the first change is seen.
    std::optional<std::pair<std::string, float>> volume_baseline_;
    bool devices_changed_ = false;
    bool reopen_pending_ = false;
    bool hook_pending_ = false;
    MonoTime last_mono_{};
    WallTime last_wall_{};
};

}  // namespace

std::shared_ptr<SupervisorClock> system_clock() {
    // The clock has no state, so all supervisors can share one instance, created on first use.
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

void supervisor_main(SupervisorContext context, NoticeSender notices, std::shared_ptr<std::atomic<bool>> stop) {
    Supervisor(std::move(context), std::move(notices), std::move(stop)).run();
}

SupervisorHandle& SupervisorHandle::operator=(SupervisorHandle&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first, because assigning over a joinable std::thread
        // terminates the program. The self-check keeps a handle from stopping itself.
        stop();
        notices_ = std::move(other.notices_);
        stop_ = std::move(other.stop_);
        wake_ = std::move(other.wake_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void SupervisorHandle::stop() {
    // Set before the wake-up event; the other way round, the thread could treat that event as
    // ordinary and go back to waiting.
    if (stop_) stop_->store(true);
    // Any event ends the wait; with the stop flag set it is dropped unhandled.
    wake_.send(ev::SinkInputAdded{0});
    wake_ = audio_engine::DeviceEventSender();
    // Waits for a recovery step in progress, including its 500 ms pause. Must not be called from
    // the supervisor thread, which cannot join itself.
    if (thread_.joinable()) thread_.join();
}

std::expected<SupervisorHandle, RecordingError> spawn_supervisor(SupervisorContext context, NoticeSender notices_tx,
                                                                 NoticeReceiver notices_rx,
                                                                 audio_engine::DeviceEventSender wake) {
    // Shared by the handle and the thread, so the flag outlives whichever ends first.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([context = std::move(context), tx = std::move(notices_tx), stop]() mutable {
            // Linux limits thread names to 15 characters, and the full name has 16.
            audio_engine::name_current_thread("tamsu-supervisr");  // tamsu-supervisor
            supervisor_main(std::move(context), std::move(tx), stop);
        });
        return SupervisorHandle(std::move(notices_rx), std::move(stop), std::move(thread), std::move(wake));
    } catch (const std::system_error& e) {
        return std::unexpected(
            RecordingError::io("tamsu-supervisor", "spawn supervisor thread: " + e.code().message(), e.code()));
    }
}

}  // namespace recording::supervisor
