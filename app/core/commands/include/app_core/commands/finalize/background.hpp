#pragma once
// What finalize work that outlives its command reaches (the profile and vault state and the event
// bus), and the process's count of such runs, so tools and tests can wait for them to end.
#include <chrono>
#include <functional>
#include <memory>

#include "app_core/events.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::finalize {

struct AppContext {
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<state::VaultState> vault;
    events::EventBus* bus = nullptr;  // must outlive every background run (wait_background_runs)
};

// Runs WORK on a named detached thread counted as a background run; false when no thread could start.
bool start_background_run(const char* thread_name, std::function<void()> work);
// Waits until no background run is left, at most LIMIT; false when some were still running.
bool wait_background_runs(std::chrono::milliseconds limit);

}  // namespace app_core::commands::finalize
