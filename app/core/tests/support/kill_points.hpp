#pragma once
// An operation killed at each step of the file store: every write, rename, removal and sync the
// seam sees is a point where a SIGKILL may land. The operation runs in a forked child that kills
// itself just before the chosen step; the parent then looks at what the store holds.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/sweep.hpp"
#include "syncsafe/seam.hpp"

namespace app_core_test {

struct StoreStep {
    syncsafe::seam::Step kind;
    std::filesystem::path path;
};

// The store steps OP takes, in order, the removals it leaves to threads of their own included: the
// seam's scope waits for those, and they call the hook beside OP's own thread.
inline std::vector<StoreStep> steps_of(const std::function<void()>& op) {
    std::mutex mutex;
    std::vector<StoreStep> steps;
    {
        syncsafe::seam::Scoped seam([&](syncsafe::seam::Step kind, const std::filesystem::path& path) {
            std::lock_guard lock(mutex);
            steps.push_back({kind, path});
            return 0;
        });
        op();
    }
    return steps;
}

// "rename manifest.json", for a trace naming the step a kill fell before.
inline std::string step_text(const StoreStep& s) {
    constexpr const char* names[] = {"write", "sync", "read", "create folders", "remove", "remove folder", "rename",
                                     "open", "create", "open to append", "sync folder", "create folder", "read folder", "watch"};
    return fmt::format("{} {}", names[static_cast<int>(s.kind)], s.path.filename().string());
}

// What a removal of the whole FOLDER cut short by a kill leaves: every other regular file below it
// gone, those FIRST picks among the first.
inline void remove_half(const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& first = {}) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    if (first) std::ranges::stable_partition(files, first);
    for (std::size_t i = 0; i < files.size(); i += 2) fs::remove(files[i], ec);
}

// What the child does to the step it dies at, just before dying (a removal left half done, say).
using BeforeKill = std::function<void(syncsafe::seam::Step, const std::filesystem::path&)>;

// Runs OP in a child that kills itself just before its store step AT. True when the child was
// killed, false when OP ran to its end.
inline bool killed_at(const std::function<void()>& op, std::size_t at, const BeforeKill& before_kill = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::atomic<std::size_t> step = 0;
        {
            // The scope's end waits for the removals OP left running, so a kill point among their steps is met.
            syncsafe::seam::Scoped seam([&](syncsafe::seam::Step kind, const std::filesystem::path& path) {
                if (++step == at) {
                    if (before_kill) before_kill(kind, path);
                    ::kill(::getpid(), SIGKILL);
                }
                return 0;
            });
            op();
        }
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The start-up sweep over PROFILE, as the program's start runs it, waited for to its end.
inline void run_startup_sweep(const std::filesystem::path& profile) {
    auto app = std::make_shared<app_core::state::AppState>(profile);
    auto vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    app_core::commands::finalize::startup_sweep_task({app, vault, &bus});
    ASSERT_TRUE(app_core::commands::finalize::wait_background_runs(std::chrono::minutes(5)));
}

}  // namespace app_core_test
