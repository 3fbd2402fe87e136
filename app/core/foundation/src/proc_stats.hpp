#pragma once
// Memory, load and per-process figures read from a proc file system.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_core/perf.hpp"

namespace app_core::perf {

struct MemoryInfo {
    std::uint64_t total_bytes = 0, available_bytes = 0, swap_total_bytes = 0, swap_free_bytes = 0;
};

struct ProcessInfo {
    pid_t pid = 0;
    std::string name;  // the kernel's command name, as bytes
    std::uint64_t rss_bytes = 0;
    float cpu_percent = 0;  // of one core, since the previous refresh
};

struct ProcReading {
    MemoryInfo memory;
    double load = 0;
    std::vector<ProcessInfo> processes;
};

MemoryInfo read_meminfo(const std::filesystem::path& proc_root);
double read_loadavg(const std::filesystem::path& proc_root);

// Keeps each process's CPU time between refreshes, so usage comes from the difference.
class ProcSampler {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProcSampler(std::filesystem::path proc_root);
    ProcReading refresh(Clock::time_point now = Clock::now());

private:
    std::filesystem::path root_;
    std::unordered_map<pid_t, std::uint64_t> last_ticks_;
    std::optional<Clock::time_point> last_time_;
};

// One report from a reading: this process's figures, the five largest processes by resident
// memory (stable for equal sizes) under their tags, and the whisper part when a decode happened.
PerfSample build_sample(const ProcReading& reading, pid_t self, std::uint64_t salt, const WhisperCounters& whisper);

}  // namespace app_core::perf
