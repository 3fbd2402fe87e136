#include "syncsafe/seam.hpp"

#include <thread>

#include "background/hook.hpp"

namespace syncsafe::seam {
namespace {

// Leaked: the store may still be used from a thread that ends after static objects are destroyed.
background::Hook<int(Step, const std::filesystem::path&)>& fault_hook() {
    static auto* hook = new background::Hook<int(Step, const std::filesystem::path&)>;
    return *hook;
}
background::Hook<void(std::uint64_t)>& sleeper() {
    static auto* hook = new background::Hook<void(std::uint64_t)>;
    return *hook;
}

}  // namespace

Scoped::Scoped(FaultHook hook, Sleeper sleep)
    : previous_hook_(fault_hook().exchange(std::move(hook))), previous_sleeper_(sleeper().exchange(std::move(sleep))) {}

Scoped::~Scoped() {
    // Work this scope's code started (a removal on a thread of its own) still goes through the hook.
    (void)work_.wait();
    fault_hook().exchange(std::move(previous_hook_));
    sleeper().exchange(std::move(previous_sleeper_));
}

int injected_fault(Step step, const std::filesystem::path& path) {
    return fault_hook().call_or([](Step, const std::filesystem::path&) { return 0; }, step, path);
}

void sleep_ms(std::uint64_t delay_ms) {
    sleeper().call_or([](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, delay_ms);
}

}  // namespace syncsafe::seam
