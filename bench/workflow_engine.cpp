// 100 queued runs of one push_integration step (trigger finalized) drained by the engine thread
// against a loopback webhook answering 200 at once, beside, in alternating repetitions of the same
// run, the same 100 push_session calls made in a loop. Target: the drain at most 1.25x the loop (the
// queue rewrites, history appends and events are the overhead). Also reported: the time from the
// wake-up to the first request at the server, and the drain's queue operations (pop_next_run counting
// the attempt, remove_run after the run: each reads and rewrites the whole file durably) timed alone on
// the same queue, without and with the run's history line between them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app_core/commands/integrations/delivery.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace integrations = app_core::commands::integrations;
namespace wf = app_core::commands::workflow_engine;
using Clock = std::chrono::steady_clock;

constexpr std::string_view SESSION = "tamsu-1760000000";
// The drain and the plain loop both use this count, so their times can be divided directly.
constexpr int RUNS = 100;

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
// Three iterations give the middle value. If the first drain times out the list is empty and the
// median is 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A 30-minute meeting: one line every five seconds.
std::string transcript() {
    // 1,800 s at one line every 5 s makes 360 lines; s = 65 is speaker 3 at 01:05.
    std::string out = "# Transcript\n\n";
    for (int s = 0; s < 1800; s += 5)
        out += fmt::format("**Speaker {}** [{:02}:{:02}] the roadmap for next quarter needs a decision on budget.\n", s % 3 + 1, s / 60, s % 60);
    return out;
}

// Holds what the benchmark thread, the engine and the server's observer share. The callbacks keep
// pointers to this object, so it has to outlive the engine and stay where it is.
struct Profile {
    testing_support::TempDir root;
    testing_support::FakeProvider server;
    std::shared_ptr<app_core::state::AppState> app = std::make_shared<app_core::state::AppState>(root.path());
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    std::size_t events = 0;

    // Guards first_request and drained, which are written from callbacks and reset by queue_runs;
    // `changed` announces that drained was set.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> first_request;
    bool drained = false;

    Profile() {
        server.on("POST", "/hook", {testing_support::status_reply(200)});
        server.set_request_observer([this](const testing_support::RecordedRequest&) {
            std::lock_guard lock(mutex);
            // Keeps only the first request since the last reset; later ones, and those of the
            // plain loop, leave it as it is.
            if (!first_request) first_request = Clock::now();
        });
        bus.listen(std::string(wf::RUN_EVENT), [this](std::string_view) { ++events; });
        const fs::path folder = root.path() / "sessions" / std::string(SESSION);
        records::SessionManifest m;
        m.session_id = std::string(SESSION);
        m.created_at_unix_seconds = 1'760'000'000;
        m.title = "Quarterly planning";
        m.meeting_id = "meet-1";
        fs::create_directories(folder);
        if (!records::save_manifest(folder, m)) throw std::runtime_error("manifest");
        (void)syncsafe::write(folder / "transcript.md", transcript());
        (void)syncsafe::write(folder / "summary.md", "# Summary\n\n- Budget decision moved to Friday.\n");
        // The id "hook-1" is also the one in the queued action and in the direct push_session
        // calls, so both sides post to the same webhook.
        app_core::state::DecryptedKeys keys;
        records::Integration hook;
        hook.id = "hook-1";
        hook.name = "Planning";
        hook.kind = records::integration_kind::Webhook{server.base_url() + "/hook", records::webhook_auth::Bearer{"bench-token"}};
        hook.payloads = {true, true, true};
        keys.integrations.push_back(hook);
        vault->store_keys(std::move(keys));
    }

    // Saves the runs first and then clears the two marks of the drain before. Call it before
    // notify: a reset made after the wake-up could wipe out the new drain's own marks.
    void queue_runs() {
        records::QueueFile queue;
        for (int i = 0; i < RUNS; ++i)
            queue.runs.push_back({fmt::format("run-{}", i), "wf-1", "Send", std::string(SESSION), "Quarterly planning", {},
                                  records::WorkflowTrigger::finalized, {records::action::PushIntegration{"hook-1"}}, 0, 1'760'000'000});
        if (!wf::save_queue(app->profile_dir(), queue)) throw std::runtime_error("queue");
        std::lock_guard lock(mutex);
        first_request.reset();
        drained = false;
    }
};

void BM_DrainBesidePushLoop(benchmark::State& state) {
    Profile p;
    wf::EngineOptions options;
    // The queue-only passes below fill the same file without calling notify and count on the
    // engine staying idle meanwhile, so the limit is far longer than a run. A short one could let
    // the engine take runs from them.
    options.wait_limit = std::chrono::hours(1);
    // Sets the flag under the lock and then notifies, so the waiting thread cannot miss the change
    // between its check and its sleep.
    options.after_drain = [&p](std::size_t) {
        std::lock_guard lock(p.mutex);
        p.drained = true;
        p.changed.notify_all();
    };
    // The bus is passed as a plain pointer. p is declared before the engine and so is destroyed
    // after it.
    auto engine = wf::spawn_engine({p.app, p.vault, &p.bus}, options);
    std::vector<double> drain, loop, wake, queue_ops, with_history;
    for (auto _ : state) {
        p.queue_runs();
        // Read before notify, so both the drain time and the wake-up time include handing the work
        // to the engine thread.
        const auto woken = Clock::now();
        engine.notify();
        {
            std::unique_lock lock(p.mutex);
            // The condition is checked before waiting, so a drain that has already ended is not
            // missed, and a spurious wake-up goes back to waiting. After five minutes the loop is
            // left, but the engine is still stopped and the counters are still set below.
            if (!p.changed.wait_for(lock, std::chrono::minutes(5), [&] { return p.drained; })) {
                state.SkipWithError("the drain did not end");
                break;
            }
            drain.push_back(ms_between(woken, Clock::now()));
            // Still under the lock that the observer takes to write it.
            wake.push_back(ms_between(woken, *p.first_request));
        }
        // A drain that ends with runs still queued has done less work than the loop it is compared
        // with, so its time would say nothing.
        if (auto left = wf::load_queue(p.app->profile_dir()); !left || !left->runs.empty()) state.SkipWithError("runs left queued");

        const auto started = Clock::now();
        // The same number of pushes, one after another on this thread, with no queue, history or
        // events.
        for (int i = 0; i < RUNS; ++i)
            if (!integrations::push_session(*p.app, *p.vault, SESSION, "hook-1", false)) state.SkipWithError("push");
        loop.push_back(ms_between(started, Clock::now()));

        // The queue operations a drain makes, alone: each run's pop and its removal, without and with
        // the run's history line between them.
        for (const bool history : {false, true}) {
            // Filled again for each pass, as the drain or the pass before has emptied the file.
            p.queue_runs();
            const auto ops_started = Clock::now();
            // Ends when there is nothing left to pop, so one pass times 100 pops, 100 removals and
            // a last pop that finds the queue empty.
            while (auto run = wf::pop_next_run(p.app->profile_dir())) {
                // Written between the pop and the removal, while the run's fields are at hand. The
                // difference between the two passes is the cost of the history.
                if (history)
                    (void)wf::append_run_record(p.app->profile_dir(), {run->run_id, 1'760'000'000, run->workflow_id, run->workflow_name,
                                                                       run->session_id, run->session_title, run->trigger, "ok",
                                                                       {{"Send to Planning", "ok", 1}}});
                (void)wf::remove_run(p.app->profile_dir(), run->run_id);
            }
            (history ? with_history : queue_ops).push_back(ms_between(ops_started, Clock::now()));
        }
    }
    // Comes before the event count is read, so that the engine is no longer adding to it.
    engine.stop();
    state.counters["drain_ms"] = median(drain);
    state.counters["loop_ms"] = median(loop);
    state.counters["drain_over_loop"] = median(drain) / median(loop);
    state.counters["wake_to_first_request_ms"] = median(wake);
    state.counters["split_queue_ops_ms"] = median(queue_ops);
    state.counters["split_queue_ops_and_history_ms"] = median(with_history);
    // Takes the queue's own cost out of the drain to show what else it adds: a drain of 1,200 ms,
    // queue operations of 150 ms and a loop of 1,000 ms give 1.05, against 1.2 for the plain
    // ratio.
    state.counters["drain_without_queue_ops_over_loop"] = (median(drain) - median(queue_ops)) / median(loop);
    state.counters["drain_without_queue_ops_and_history_over_loop"] = (median(drain) - median(with_history)) / median(loop);
    // The count runs over all iterations, so it is divided by the drains that finished: 600 events
    // over 3 drains is 200. The lower bound of 1 avoids dividing by zero when none did.
    state.counters["events_per_drain"] = static_cast<double>(p.events) / static_cast<double>(std::max<std::size_t>(drain.size(), 1));
}
// Each of the five repetitions calls the function afresh, with its own profile, server and engine,
// and takes its medians over three iterations. Only the aggregates over the repetitions are
// printed.
BENCHMARK(BM_DrainBesidePushLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

TAMSU_BENCHMARK_MAIN();
