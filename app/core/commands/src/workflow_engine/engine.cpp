/*
 * Runs queued workflows one after another on a background thread. The thread first clears out runs
 * that used up their attempts, then waits for a notify or a time limit and drains the queue while
 * the vault is unlocked. Each run carries out its steps, gets a history record, leaves the queue
 * and is announced on the event bus. Handles share one core, whose mutex guards the permit and
 * stopping flags and whose separate join mutex guards the thread.
 */
#include "app_core/commands/workflow_engine/engine.hpp"

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "engine_core.hpp"
#include "logging/log.hpp"
#include "steps.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::workflow_engine {
namespace {

// Times before the epoch become 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

// The step list starts empty: a run that was given up keeps it so, and run_workflow fills it in.
records::WorkflowRunRecord record_of(const records::QueuedRun& run, std::int64_t at, std::string status) {
    return {run.run_id, at, run.workflow_id, run.workflow_name, run.session_id, run.session_title, run.trigger, std::move(status), {}};
}

void record_gave_up(const std::filesystem::path& profile, const records::QueuedRun& run, std::int64_t at) {
    // A lost history line only leaves the run out of the History view.
    (void)append_run_record(profile, record_of(run, at, "gave-up"));
}

// Two of three steps ok gives "partial", none of three gives "error". A run without steps is "ok",
// since 0 equals 0. The comparison relies on step_status returning exactly "ok" for success.
std::string run_status(const std::vector<records::StepRecord>& steps) {
    const auto ok = std::ranges::count_if(steps, [](const records::StepRecord& s) { return s.status == "ok"; });
    if (static_cast<std::size_t>(ok) == steps.size()) return "ok";
    return ok > 0 ? "partial" : "error";
}

void engine_task(EngineContext ctx, EngineOptions options, std::shared_ptr<EngineCore> core) {
    WorkflowEngineHandle signal(core);
    if (auto swept = recover_startup(ctx.app->profile_dir()); !swept)
        logging::warn(ENGINE_LOG_TARGET, "workflow recover_startup: {}", swept.error().message());
    // Takes the core's mutex on each call, so it must not be called with that mutex held.
    const auto keep_going = [&core] {
        std::lock_guard lock(core->mutex);
        return !core->stopping;
    };
    while (keep_going()) {
        (void)signal.wait(options.wait_limit);
        // The wait's result is ignored, so a timeout drains the queue just as a notify does. Only
        // stopping is checked again, because it also ends the wait.
        if (!keep_going()) break;
        const auto taken = drain_queue(ctx, options.seams, keep_going);
        if (options.after_drain) options.after_drain(taken);
    }
}

}  // namespace

EngineCore::~EngineCore() { shut_down(); }

// Can be called more than once, as by stop and then the destructor: after the first join the
// thread is no longer joinable.
void EngineCore::shut_down() {
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the notify and
        // then sleep. The lock is released before the join, since the worker needs it in order to
        // see the flag and finish.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    std::lock_guard join_lock(join_mutex);
    // A thread that joined itself would never return, so a call from the worker only sets the
    // flag.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

WorkflowEngineHandle::WorkflowEngineHandle() : core_(std::make_shared<EngineCore>()) {}

WorkflowEngineHandle::WorkflowEngineHandle(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

void WorkflowEngineHandle::notify() {
    {
        std::lock_guard lock(core_->mutex);
        // A flag and not a counter: three notifies before the next wait cause one wake-up. One
        // sent while the worker is busy is kept, and the next wait returns at once.
        core_->permit = true;
    }
    core_->wake.notify_one();
}

void WorkflowEngineHandle::stop() { core_->shut_down(); }

// Returns true only if a notify was pending, and uses it up; a timeout or a stop alone gives
// false.
bool WorkflowEngineHandle::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(core_->mutex);
    core_->wake.wait_for(lock, limit, [&] { return core_->permit || core_->stopping; });
    const bool woken = core_->permit;
    core_->permit = false;
    return woken;
}

WorkflowEngineHandle spawn_engine(EngineContext ctx, EngineOptions options) {
    auto core = std::make_shared<EngineCore>();
    // The core owns the thread and joins it when the last handle goes, so the thread uses it unowned.
    std::lock_guard join_lock(core->join_mutex);
    core->thread = std::thread([ctx = std::move(ctx), options = std::move(options), raw = core.get()]() mutable {
        pthread_setname_np(pthread_self(), ENGINE_THREAD_NAME);
        // An aliasing shared_ptr built on an empty one points at the core without counting as an
        // owner. With a real share, the thread would keep the core alive, and the destructor that
        // stops the thread would never run.
        engine_task(std::move(ctx), std::move(options), std::shared_ptr<EngineCore>(std::shared_ptr<EngineCore>(), raw));
    });
    return WorkflowEngineHandle(std::move(core));
}

// Gives up runs that have already reached the attempt limit, while drain_queue does so only above
// it. The queue lock is held from load to save, so the rewritten file is based on the state just
// read.
std::expected<void, error::AppError> recover_startup(const std::filesystem::path& profile) {
    const auto lock = lock_queue(profile);
    if (!lock) return std::unexpected(lock.error());
    auto queue = load_queue(profile);
    if (!queue) return std::unexpected(queue.error());
    std::vector<records::QueuedRun> kept, given_up;
    for (auto& run : queue->runs) (run.attempts >= MAX_ATTEMPTS ? given_up : kept).push_back(std::move(run));
    // With nothing to give up, the queue file is not rewritten.
    if (given_up.empty()) return {};
    const auto now = unix_seconds(std::chrono::system_clock::now());
    for (const auto& run : given_up) record_gave_up(profile, run, now);
    return save_queue(profile, records::QueueFile{1, std::move(kept)});
}

// Returns how many runs were taken, including those given up. An empty keep_going means no stop
// check. Stopping and the vault's lock state are looked at between runs, so neither interrupts a
// run from here.
std::size_t drain_queue(const EngineContext& ctx, const StepSeams& seams, const std::function<bool()>& keep_going) {
    const auto& profile = ctx.app->profile_dir();
    std::size_t taken = 0;
    while ((!keep_going || keep_going()) && ctx.vault->is_unlocked()) {
        auto run = pop_next_run(profile);
        if (!run) break;
        ++taken;
        if (run->attempts > MAX_ATTEMPTS) {
            record_gave_up(profile, *run, unix_seconds(seams.now()));
            // A run that cannot be removed would be taken again at once: leave it to the next drain.
            if (auto removed = remove_run(profile, run->run_id); !removed) break;
            continue;
        }
        auto ended = run_blocking_task(RUN_THREAD_NAME, [&] {
            run_task(ctx, *run, seams);
            return true;
        });
        // A run that ends abnormally is logged and the loop goes on to the next one.
        if (!ended) logging::warn(ENGINE_LOG_TARGET, "workflow run task panicked/cancelled: {}", ended.error().text);
    }
    return taken;
}

void run_task(const EngineContext& ctx, const records::QueuedRun& run, const StepSeams& seams) {
    const auto step_count = run.actions.size();
    auto record = run_workflow(*ctx.app, *ctx.vault, run,
                               [&](std::size_t index, std::string_view label, std::string_view status) {
                                   emit_run_event(*ctx.bus, run, step_count, index, label, status);
                               },
                               seams);
    (void)append_run_record(ctx.app->profile_dir(), record);
    (void)remove_run(ctx.app->profile_dir(), run.run_id);
    // Sent last, after the history line is added and the run has left the queue. Its index equals
    // the step count, one past the last step, and its label is empty, which sets it apart from the
    // step events.
    emit_run_event(*ctx.bus, run, step_count, step_count, "", record.status);
}

// A failed step does not stop the ones after it; its error text becomes that step's status.
// Progress is reported only as a step starts, and outcomes are found in the returned record.
records::WorkflowRunRecord run_workflow(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                        const RunProgress& progress, const StepSeams& seams) {
    std::vector<records::StepRecord> done;
    for (std::size_t i = 0; i < run.actions.size(); ++i) {
        const auto& step = run.actions[i];
        auto label = steps::label(app, vault, step);
        if (progress) progress(i, label, "running");
        // The steady clock keeps a change of system time out of the duration. The before_step hook
        // runs after this point, so its time is included.
        const auto started = std::chrono::steady_clock::now();
        if (seams.before_step) seams.before_step(run, i);
        auto status = step_status(steps::execute(app, vault, run, step, seams));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        done.push_back({std::move(label), std::move(status), static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0))});
    }
    // The time is read after the last step, so the record carries the end of the run.
    auto record = record_of(run, unix_seconds(seams.now()), run_status(done));
    record.steps = std::move(done);
    return record;
}

void emit_run_event(events::EventBus& bus, const records::QueuedRun& run, std::size_t step_count, std::size_t step_index,
                    std::string_view step_label, std::string_view status) {
    const nlohmann::ordered_json payload{{"run_id", run.run_id},           {"workflow_name", run.workflow_name},
                                         {"session_id", run.session_id},   {"step_index", step_index},
                                         {"step_count", step_count},       {"step_label", step_label},
                                         {"status", status}};
    (void)bus.emit(RUN_EVENT, payload.dump());
}

// Line feeds become spaces to keep the status on one line. The length limit applies to the message
// alone, so the prefix comes on top of it.
std::string step_status(const std::expected<void, error::AppError>& result) {
    if (result) return "ok";
    auto text = result.error().message();
    std::ranges::replace(text, '\n', ' ');
    return "error: " + std::string(text::first_chars(text, STEP_ERROR_CHARS));
}

}  // namespace app_core::commands::workflow_engine
