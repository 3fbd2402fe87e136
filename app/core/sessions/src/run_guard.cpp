/*
 * Lets one holder at a time, within this process, claim a session folder. The claim is the path's
 * text in a shared set guarded by one mutex, and the guard's destructor gives it back.
 */
#include "app_core/sessions/run_guard.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace app_core::sessions {
namespace {

std::mutex& guard_mutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& running() {
    static std::set<std::string> s;
    return s;
}

}  // namespace

std::optional<RunGuard> RunGuard::acquire(const std::filesystem::path& session_dir) {
    std::lock_guard lock(guard_mutex());
    if (!running().insert(session_dir.string()).second) return std::nullopt;
    return RunGuard(session_dir.string());
}

RunGuard::~RunGuard() {
    // An empty key stands for a guard without a claim, which must not touch the set.
    if (key_.empty()) return;
    std::lock_guard lock(guard_mutex());
    running().erase(key_);
}

error::AppError already_running(const std::string& session_id) {
    return error::AppError::config(fmt::format("finalize already running for {}", session_id));
}

}  // namespace app_core::sessions
