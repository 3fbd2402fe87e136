#pragma once
// The workflow engine: one named thread that sweeps the run queue once, then sleeps until it is woken
// or 30 seconds have passed and drains the queue one run at a time, each run on a worker thread it
// joins. Runs are taken only while the vault is unlocked; each step's progress goes out as "workflow:run".
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/integrations/delivery.hpp"
#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "records/history_lines.hpp"
#include "records/workflow.hpp"

namespace app_core::commands::workflow_engine {

inline constexpr std::string_view ENGINE_LOG_TARGET = "app_core::commands::workflow_engine";
inline constexpr std::string_view RUN_EVENT = "workflow:run";
inline constexpr const char* ENGINE_THREAD_NAME = "tamsu-workflows";
inline constexpr const char* RUN_THREAD_NAME = "tamsu-wf-run";
inline constexpr std::chrono::milliseconds WAIT_LIMIT{30'000};
// A run taken with more attempts than this is given up before it starts, so a run that ends
// abnormally is not started again and again within one process.
inline constexpr std::uint32_t MAX_ATTEMPTS = 2;
inline constexpr std::size_t STEP_ERROR_CHARS = 200;

// What the engine reaches of the application: the profile, the vault and the event bus.
using EngineContext = finalize::AppContext;

struct EngineCore;

// Managed state: the engine's wake-up signal. It stores at most one wake-up, so several notifications
// while the engine is busy count as one; copies share the same signal and engine.
class WorkflowEngineHandle {
public:
    // A signal with no engine behind it (notifications are only stored).
    WorkflowEngineHandle();
    explicit WorkflowEngineHandle(std::shared_ptr<EngineCore> core);

    // Wakes the engine, or stores the wake-up for its next wait; never blocks.
    void notify();

    // Ends the engine thread after the run it may be executing and waits for it; for tests and tools.
    void stop();

    // Engine side: waits until a stored or new wake-up (true) or LIMIT (false); consumes the wake-up.
    bool wait(std::chrono::milliseconds limit);

    EngineCore& core() const { return *core_; }

private:
    std::shared_ptr<EngineCore> core_;
};

// Seams of the steps; the defaults are the program's.
struct StepSeams {
    // The wall clock for the written file's date and the Unix seconds of notices and records.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    integrations::DeliveryOptions delivery{};
    // Called before each step executes; a test makes a run end abnormally by throwing here.
    std::function<void(const records::QueuedRun& run, std::size_t step)> before_step;
};

struct EngineOptions {
    std::chrono::milliseconds wait_limit = WAIT_LIMIT;
    StepSeams seams{};
    // Called on the engine thread after every drain with the number of runs it took; tests wait on it.
    std::function<void(std::size_t taken)> after_drain;
};

// (step index, label, status)
using RunProgress = std::function<void(std::size_t index, std::string_view label, std::string_view status)>;

// Starts the engine thread and answers its handle. The thread first runs recover_startup, then waits
// and drains until the handle is stopped (or the process ends).
WorkflowEngineHandle spawn_engine(EngineContext ctx, EngineOptions options = {});

// Gives up every queued run with 2 or more attempts ("gave-up" history records, no event) and keeps the
// others in order; the file is written only when something was given up.
std::expected<void, error::AppError> recover_startup(const std::filesystem::path& profile);

// Takes and executes queued runs one at a time while the vault is unlocked and KEEP_GOING answers true;
// answers how many runs were taken (given-up ones included).
std::size_t drain_queue(const EngineContext& ctx, const StepSeams& seams, const std::function<bool()>& keep_going = {});

// One run on the calling thread: its steps with their events, the history line, the removal from the
// queue, then the closing event. An exception from a step leaves the run queued and propagates.
void run_task(const EngineContext& ctx, const records::QueuedRun& run, const StepSeams& seams);

// Walks the run's steps; every failure becomes a step status, so this never fails.
records::WorkflowRunRecord run_workflow(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                        const RunProgress& progress, const StepSeams& seams = {});

// "workflow:run" with its payload's keys in declared order; a failed delivery is ignored.
void emit_run_event(events::EventBus& bus, const records::QueuedRun& run, std::size_t step_count, std::size_t step_index,
                    std::string_view step_label, std::string_view status);

// "ok", or "error: " and the error's display text on one line, cut to 200 characters.
std::string step_status(const std::expected<void, error::AppError>& result);

}  // namespace app_core::commands::workflow_engine
