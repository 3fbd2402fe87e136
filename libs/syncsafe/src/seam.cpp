#include "syncsafe/seam.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace syncsafe::seam {
namespace {

std::mutex seam_mutex;
std::shared_ptr<const FaultHook> fault_hook;
std::shared_ptr<const Sleeper> sleeper;
// Lets the normal path skip the mutex entirely.
std::atomic<bool> installed{false};

}  // namespace

Scoped::Scoped(FaultHook hook, Sleeper sleep) {
    std::lock_guard lock(seam_mutex);
    fault_hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    sleeper = sleep ? std::make_shared<const Sleeper>(std::move(sleep)) : nullptr;
    installed.store(true);
}

Scoped::~Scoped() {
    std::lock_guard lock(seam_mutex);
    fault_hook.reset();
    sleeper.reset();
    installed.store(false);
}

int injected_fault(Step step, const std::filesystem::path& path) {
    if (!installed.load(std::memory_order_relaxed)) return 0;
    std::shared_ptr<const FaultHook> hook;
    {
        std::lock_guard lock(seam_mutex);
        hook = fault_hook;
    }
    return hook ? (*hook)(step, path) : 0;
}

void sleep_ms(std::uint64_t delay_ms) {
    if (installed.load(std::memory_order_relaxed)) {
        std::shared_ptr<const Sleeper> s;
        {
            std::lock_guard lock(seam_mutex);
            s = sleeper;
        }
        if (s) {
            (*s)(delay_ms);
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
}

}  // namespace syncsafe::seam
