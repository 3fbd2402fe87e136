#pragma once
// The perf sampler: a diagnostic thread that, while a recording runs, logs one line per interval
// with memory, swap, load, the program's own footprint, the five largest processes (named only by
// a salted hash) and the live Whisper transcriber's pace.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::perf {

inline constexpr std::string_view THREAD_NAME = "tamsu-perf";
inline constexpr std::string_view STARTED_LINE =
    "perf sampler: started (every 10s while recording; salted-hash process ids; whisper rtf/backlog)";

struct TopProcess {
    std::string tag;  // "p" and eight hex digits
    std::uint64_t mem_mb = 0;
    float cpu = 0;
    bool operator==(const TopProcess&) const = default;
};

// The live Whisper transcriber's counters as the sampler reads them; `n` of 0 means no decode yet.
struct WhisperCounters {
    std::uint64_t decode = 0, wait = 0, win = 0, backlog = 0, max = 0, n = 0, hop = 0;
    std::uint64_t rho = 0;  // load ratio x 100
    bool floor = false;
};

struct PerfSample {
    std::vector<TopProcess> top;
    std::optional<WhisperCounters> whisper;  // absent before the first decode
    std::uint64_t mem_used_mb = 0, mem_total_mb = 0, mem_avail_mb = 0;
    std::uint64_t swap_used_mb = 0, swap_total_mb = 0;
    double load = 0;
    std::uint64_t self_mb = 0;
    float self_cpu = 0;
};

std::string format_report(const PerfSample& sample);

// The run's salt: the clock in nanoseconds (0 before 1970) XOR the process id shifted left by 32.
std::uint64_t make_salt();
// SipHash-1-3 (zero keys) of the salt's 8 little-endian bytes, the name's UTF-8 bytes and 0xFF;
// "p" and the low 32 bits as eight lower-case hex digits.
std::string process_tag(std::uint64_t salt, std::string_view name);

// The process-wide recording flag: set by a recording start, cleared by its stop.
void set_recording(bool active);
bool recording();

// Where the sampler looks; the recording start and the live transcriber own the real values.
struct SamplerSources {
    std::function<bool()> recording_active;  // unset: the process-wide recording flag
    std::function<WhisperCounters()> whisper_counters;
    std::filesystem::path proc_root = "/proc";
};

// The live engines' process-wide decode counters, as the sampler's `whisper_counters` source reads them.
WhisperCounters live_decode_counters();
// Zeroes those counters (a recording starts).
void reset_live_decode_counters();

// Starts "tamsu-perf" and returns its stop flag; if the thread cannot be created nothing runs.
std::shared_ptr<std::atomic<bool>> spawn_sampler(std::uint64_t interval_secs, SamplerSources sources);

}  // namespace app_core::perf
