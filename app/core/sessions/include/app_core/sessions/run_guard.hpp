#pragma once
// One cascade per session folder in this process. Anything else that needs a session's files to
// itself (a cut) takes the same guard, so neither starts while the other runs.
#include <filesystem>
#include <optional>
#include <string>

#include "app_core/error.hpp"

namespace app_core::sessions {

class RunGuard {
public:
    // None while another holder has the folder.
    static std::optional<RunGuard> acquire(const std::filesystem::path& session_dir);
    RunGuard(RunGuard&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
    RunGuard& operator=(RunGuard&&) = delete;
    ~RunGuard();

private:
    explicit RunGuard(std::string key) : key_(std::move(key)) {}
    std::string key_;
};

// Config "finalize already running for <id>".
error::AppError already_running(const std::string& session_id);

}  // namespace app_core::sessions
