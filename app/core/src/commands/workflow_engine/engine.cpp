/*
 * Carries wake-ups and the stop signal between handles and the engine's thread through flags in a
 * shared EngineCore.
 */
#include "app_core/commands/workflow_engine/engine.hpp"

#include "engine_core.hpp"

namespace app_core::commands::workflow_engine {

EngineCore::~EngineCore() { shut_down(); }

void EngineCore::shut_down() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    std::lock_guard join_lock(join_mutex);
    // A thread cannot join itself, so a stop from the engine's own thread only sets the flag.
    // join_mutex makes concurrent callers take turns, and later ones find nothing left to join.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

WorkflowEngineHandle::WorkflowEngineHandle() : core_(std::make_shared<EngineCore>()) {}

WorkflowEngineHandle::WorkflowEngineHandle(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

void WorkflowEngineHandle::notify() {
    {
        std::lock_guard lock(core_->mutex);
        core_->permit = true;
    }
    core_->wake.notify_one();
}

void WorkflowEngineHandle::stop() { core_->shut_down(); }

bool WorkflowEngineHandle::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(core_->mutex);
    // The permit outlasts a notify that comes before the wait, and several notifies merge into
    // one.
    core_->wake.wait_for(lock, limit, [&] { return core_->permit || core_->stopping; });
    const bool woken = core_->permit;
    core_->permit = false;
    return woken;
}

}  // namespace app_core::commands::workflow_engine
