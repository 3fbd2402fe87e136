#pragma once
// The workflow engine: one named thread that sweeps the run queue once, then sleeps until it is woken
// or 30 seconds have passed and drains the queue one run at a time, each run on a worker thread it joins.
#include <chrono>
#include <memory>

namespace app_core::commands::workflow_engine {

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

}  // namespace app_core::commands::workflow_engine
