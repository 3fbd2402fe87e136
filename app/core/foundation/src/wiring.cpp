/*
 * Keeps the process's current table of hooks, swapped under a mutex and handed out as shared
 * pointers.
 */
#include "app_core/wiring.hpp"

#include <cstdio>
#include <mutex>

namespace app_core::wiring {
namespace {

struct Installed {
    std::mutex lock;
    std::shared_ptr<const Wiring> now;
    // Holds a reference to each installed table, so a replaced one is not destroyed when its last
    // user lets go.
    std::vector<std::shared_ptr<const Wiring>> kept;
    bool absence_said = false;
};

Installed& installed() {
    static Installed i;
    return i;
}

}  // namespace

std::shared_ptr<const Wiring> current() {
    auto& i = installed();
    std::lock_guard guard(i.lock);
    if (i.now) return i.now;
    // The exchange returns the old flag, so the message is printed once per process. Callers then
    // get an empty table rather than null and need to test just the hook itself.
    if (!std::exchange(i.absence_said, true))
        std::fputs("tamsu: this process was not wired (app_core::startup::wire): finalize hands nothing to the workflows, no step runs "
                   "around an unlock and the library listing is not dropped on a change\n",
                   stderr);
    static const auto empty = std::make_shared<const Wiring>();
    return empty;
}

std::shared_ptr<const Wiring> install(std::shared_ptr<const Wiring> wiring) {
    auto& i = installed();
    std::lock_guard guard(i.lock);
    i.kept.push_back(wiring);
    // Returns the table that was in force before, null on the first install.
    return std::exchange(i.now, std::move(wiring));
}

void hand_off(state::AppState& app, records::WorkflowTrigger trigger, const sessions::WorkflowSnapshot& snapshot) {
    // The mutex is already released when the hook runs, so the hook may call current or install
    // itself.
    if (const auto wired = current(); wired->workflow_hand_off) wired->workflow_hand_off(app, trigger, snapshot);
}

}  // namespace app_core::wiring
