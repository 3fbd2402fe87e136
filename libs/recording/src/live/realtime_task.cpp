/*
 * Keeps one audio track transcribed across engine failures. A pump puts audio into an inbox, where
 * run results arrive too, and the supervisor takes items one at a time: it feeds the current run,
 * restarts the engine, moves to a fallback or gives up and discards the rest. Each run has its own
 * audio and event channels; a relay shifts its event times and passes them to a single consumer
 * that lives through all runs. The task ends after supervision is over and that consumer has
 * finished.
 */
#include "recording/live/realtime_task.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <deque>
#include <exception>
#include <variant>

#include "logging/log.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";
using live_asr::AudioChunk;
using live_asr::LiveEvent;
using live_asr::RunResult;

struct InputEnded {};
struct RunDone {
    RunResult result;
};
using InboxItem = std::variant<AudioChunk, InputEnded, RunDone>;
using InboxSender = live_asr::AsyncSender<InboxItem>;

// Awaitables are held in named locals: this compiler mishandles temporaries inside co_await.
asio::awaitable<void> pump_input(live_asr::AudioReceiver input, InboxSender inbox) {
    // The end marker travels through the same inbox as the audio, so the supervisor sees it after
    // every chunk that came before.
    for (;;) {
        auto next = input.receive();
        std::optional<AudioChunk> chunk = co_await std::move(next);
        if (!chunk) break;
        inbox.try_send(std::move(*chunk));
    }
    inbox.try_send(InputEnded{});
}

// Parameters are taken by value so they live in the coroutine frame; start_run() returns long
// before the run ends.
asio::awaitable<RunResult> drive(EngineRef engine, std::uint32_t rate, live_asr::AudioReceiver audio, live_asr::EventSender events) {
    auto run = engine->run(rate, std::move(audio), std::move(events));
    RunResult result = co_await std::move(run);
    co_return result;
}

// Moves a run's event times past the audio fed to the track's earlier runs, so a restart does not
// rewind the track's transcript.
asio::awaitable<void> relay(live_asr::EventReceiver from, live_asr::EventSender to, std::uint32_t base_ms) {
    for (;;) {
        auto next = from.receive();
        std::optional<LiveEvent> event = co_await std::move(next);
        if (!event) break;
        if (auto* e = std::get_if<LiveEvent::Interim>(&event->value)) e->segment.start_ms += base_ms, e->segment.end_ms += base_ms;
        if (auto* e = std::get_if<LiveEvent::Final>(&event->value)) e->segment.start_ms += base_ms, e->segment.end_ms += base_ms;
        if (auto* e = std::get_if<LiveEvent::PossibleMissedSpeech>(&event->value)) e->start_ms += base_ms, e->end_ms += base_ms;
        auto sent = to.send(std::move(*event));
        if (!co_await std::move(sent)) {
            // Nobody reads any more; keep taking events so the engine never waits on a dead channel.
        }
    }
}

// No value is sent on done. Dropping the sender closes the channel, and that close is what run()
// waits for.
asio::awaitable<void> consume(ConsumerInputs in, live_asr::AsyncSender<int> done) {
    auto running = run_consumer(std::move(in));
    co_await std::move(running);
    done.reset();
}

// The flags and counters need no lock because only the run() coroutine and the functions it awaits
// or calls touch them. Spawned coroutines get copies of senders and report through the inbox.
class Supervisor {
public:
    Supervisor(RealtimeInputs in, asio::any_io_executor executor) : in_(std::move(in)), executor_(std::move(executor)) {
        // The default must be in place before the tracker is built from it on the next line.
        if (!in_.clock) in_.clock = [] { return std::chrono::steady_clock::now(); };
        tracker_ = std::make_shared<BehindTracker>(in_.clock);
    }

    asio::awaitable<void> run() {
        const auto track = audio_engine::to_string(in_.track);
        auto [events_tx, events_rx] = live_asr::make_channel<LiveEvent>(executor_, live_asr::kEventCapacity);
        events_ = std::move(events_tx);
        auto [done_tx, done_rx] = live_asr::make_channel<int>(executor_, 1);
        ConsumerInputs consumer{in_.track,
                                std::move(events_rx),
                                tracker_,
                                in_.levels,
                                in_.pool,
                                in_.writer,
                                in_.updates,
                                in_.offset,
                                transcript::casing::build_vocabulary(in_.vocabulary ? *in_.vocabulary : std::vector<std::string>{}),
                                in_.unix_now};
        // Spawned once for the track, not once per run, so a restart or a switch of engine
        // continues the same transcript.
        asio::co_spawn(executor_, consume(std::move(consumer), std::move(done_tx)), asio::detached);

        auto [inbox_tx, inbox_rx] = live_asr::make_channel<InboxItem>(executor_, live_asr::kUnbounded);
        inbox_ = std::move(inbox_tx);
        asio::co_spawn(executor_, pump_input(std::move(in_.input), inbox_), asio::detached);

        logging::info(kTarget, "live pipeline: calling client.run() for track {}", track);
        engine_ = in_.primary;
        candidates_.assign(in_.fallbacks.begin(), in_.fallbacks.end());
        start_run();
        auto supervising = supervise(inbox_rx);
        co_await std::move(supervising);

        // Relays hold their own copies of this sender. The one kept here has to go before the wait
        // below, or the consumer would see no end of events and the wait would not finish.
        events_.reset();
        inbox_.reset();
        logging::info(kTarget, "live pipeline: client.run() for {} returned Ok({} segments)", track, last_segments_);
        auto finished = done_rx.receive();
        co_await std::move(finished);
    }

private:
    void start_run() {
        // Folds the finished run into the base before the new offset is taken. With 48000 samples
        // fed at a rate of 16000, the next run starts at 3000 ms, and its event at 500 ms is
        // relayed as 3500 ms. On the first call both counts are zero.
        base_samples_ += run_samples_;
        run_samples_ = 0;
        const auto base_ms = static_cast<std::uint32_t>(base_samples_ * 1000 / std::max<std::uint32_t>(in_.sample_rate, 1));
        auto [audio_tx, audio_rx] = live_asr::make_channel<AudioChunk>(executor_, live_asr::kUnbounded);
        audio_ = std::move(audio_tx);
        auto [run_tx, run_rx] = live_asr::make_channel<LiveEvent>(executor_, live_asr::kEventCapacity);
        asio::co_spawn(executor_, relay(std::move(run_rx), events_, base_ms), asio::detached);
        asio::co_spawn(executor_, drive(engine_, in_.sample_rate, std::move(audio_rx), std::move(run_tx)),
                       [inbox = inbox_](std::exception_ptr error, RunResult result) {
                           if (error) result = std::unexpected(std::string("engine run threw"));
                           inbox.try_send(RunDone{std::move(result)});
                       });
    }

    asio::awaitable<void> say(LiveUpdateKind kind) {
        // The outcome of the send is ignored: supervision goes on even if nobody reads updates.
        auto op = in_.updates.send(LiveUpdate{in_.track, std::move(kind)});
        co_await std::move(op);
    }
    asio::awaitable<void> go_off(std::optional<std::string_view> message) {
        if (message) {
            auto said = say({LiveUpdateKind::Error{std::string(*message)}});
            co_await std::move(said);
        }
        // The switch to "off" follows the error text, if there is one, and draining starts after
        // both sends are through. From then on chunks are taken from the inbox and dropped until
        // the input ends.
        auto off = say({LiveUpdateKind::EngineSwitched{"off"}});
        co_await std::move(off);
        draining_ = true;
    }

    // Returns once the task has nothing left to supervise.
    asio::awaitable<void> supervise(live_asr::AsyncReceiver<InboxItem>& inbox) {
        const auto track = audio_engine::to_string(in_.track);
        for (;;) {
            auto next = inbox.receive();
            std::optional<InboxItem> item = co_await std::move(next);
            if (!item) co_return;
            if (auto* chunk = std::get_if<AudioChunk>(&*item)) {
                // The sender is empty between closing a run's audio and learning its result;
                // chunks that arrive in that gap are dropped.
                if (draining_ || !audio_) continue;
                // The size is read before the chunk is moved away, and counted only if the run
                // accepted it, since the count sets the time base of the next run.
                const auto n = chunk->size();
                if (audio_.try_send(std::move(*chunk))) run_samples_ += n;
                if (tracker_->is_sustained()) {
                    // Falling behind does not stop the engine outright. Closing its audio lets the
                    // run finish, and the switch to record-only is announced when its result comes
                    // in.
                    audio_.reset();
                    demoted_ = true;
                }
                continue;
            }
            if (std::holds_alternative<InputEnded>(*item)) {
                feeding_ = false;
                // Closing the audio tells the run there is no more to come. Its result is still
                // awaited, unless the engine is already off and no run is left.
                audio_.reset();
                if (draining_) co_return;
                continue;
            }
            RunResult result = std::move(std::get<RunDone>(*item).result);
            audio_.reset();
            // The one normal ending: a good result after the input closed, with no demotion on the
            // way.
            if (result && !feeding_ && !demoted_) {
                last_segments_ = result->size();
                co_return;
            }
            if (!result && (!feeding_ || demoted_)) logging::warn(kTarget, "live supervisor ({}): backend failed at close: {}", track, result.error());
            // Tested ahead of the result, because a demoted run ends in record-only whether it
            // succeeded or failed.
            if (demoted_) {
                logging::warn(kTarget, "live supervisor ({}): demoting to record-only \xe2\x80\x94 sustained falling-behind", track);
                auto off = go_off(kPausedMessage);
                co_await std::move(off);
            } else if (result) {
                logging::warn(kTarget, "live supervisor ({}): backend ended early; record-only remainder", track);
                auto off = go_off(std::nullopt);
                co_await std::move(off);
            } else if (!feeding_) {
                co_return;
            } else {
                // The same engine gets one restart, and only if the tracker says it produced
                // something. For example, a producing primary that fails is restarted; if it fails
                // again the first fallback takes over, and with no fallback left the track goes
                // record-only.
                const auto action = restarts_ == 0 && tracker_->produced ? SupervisorAction::RestartSame
                                    : !candidates_.empty()              ? SupervisorAction::TryNext
                                                                        : SupervisorAction::RecordOnly;
                logging::warn(kTarget, "live supervisor ({}): backend {} failed ({}) \xe2\x86\x92 {}", track, engine_->id(), result.error(),
                              to_string(action));
                if (action == SupervisorAction::RestartSame) {
                    ++restarts_;
                    start_run();
                } else if (action == SupervisorAction::TryNext) {
                    EngineRef next_engine = candidates_.front();
                    candidates_.pop_front();
                    // Both names are needed, so the text is built before engine_ is replaced.
                    // Chunks that arrive during these sends wait in the unbounded inbox and go to
                    // the new run.
                    auto said = say({LiveUpdateKind::Error{fmt::format("{} failed to transcribe \xe2\x80\x94 switching to {}.", engine_->model(),
                                                                       next_engine->model())}});
                    co_await std::move(said);
                    auto label = say({LiveUpdateKind::EngineSwitched{std::string(next_engine->model())}});
                    co_await std::move(label);
                    engine_ = std::move(next_engine);
                    // The restart allowance is counted per engine, so the fallback gets a fresh
                    // one.
                    restarts_ = 0;
                    tracker_->reset();
                    start_run();
                } else {
                    auto off = go_off(kRecordOnlyMessage);
                    co_await std::move(off);
                }
            }
            // After going off, the task stays to empty the inbox while input still flows, and
            // leaves at once if it has already ended.
            if (draining_ && !feeding_) co_return;
        }
    }

    RealtimeInputs in_;
    asio::any_io_executor executor_;
    std::shared_ptr<BehindTracker> tracker_;
    live_asr::EventSender events_;
    InboxSender inbox_;
    // Empty whenever no run is taking audio.
    live_asr::AudioSender audio_;
    EngineRef engine_;
    std::deque<EngineRef> candidates_;
    std::uint32_t restarts_ = 0;
    // True until the end marker is taken from the inbox; it decides whether a run's end is normal
    // or early.
    bool feeding_ = true;
    bool demoted_ = false;
    bool draining_ = false;
    std::uint64_t base_samples_ = 0;  // audio fed to the track's earlier runs
    std::uint64_t run_samples_ = 0;
    std::size_t last_segments_ = 0;
};

}  // namespace

std::string_view to_string(SupervisorAction action) {
    switch (action) {
        case SupervisorAction::RestartSame: return "RestartSame";
        case SupervisorAction::TryNext: return "TryNext";
        case SupervisorAction::RecordOnly: return "RecordOnly";
    }
    return "";
}

asio::awaitable<void> run_realtime_task(RealtimeInputs in) {
    auto executor = co_await asio::this_coro::executor;
    // Lives in this coroutine's frame, so it outlasts the run() awaited below, which uses it
    // through this.
    Supervisor supervisor(std::move(in), executor);
    auto running = supervisor.run();
    co_await std::move(running);
}

void spawn_realtime_task(const asio::any_io_executor& executor, RealtimeInputs in) {
    logging::info(kTarget, "live pipeline: spawning realtime task for track {}", audio_engine::to_string(in.track));
    asio::co_spawn(executor, run_realtime_task(std::move(in)), asio::detached);
}

}  // namespace recording::live_pipeline
