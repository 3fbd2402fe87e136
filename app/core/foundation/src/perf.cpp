/*
 * Logs a periodic one-line report on memory, load and the largest processes while a recording is
 * active. A detached thread takes readings from ProcSampler, build_sample reduces each to a
 * PerfSample, and format_report turns that into text. Process names enter the report only as
 * salted hash tags. The thread runs until the flag returned by spawn_sampler is set, and the
 * process-wide recording flag is consulted when the caller supplies no source of its own.
 */
#include "app_core/perf.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "proc_stats.hpp"
#include "siphash/siphash.hpp"

namespace app_core::perf {
namespace {

constexpr std::string_view kTarget = "app_core::perf";
constexpr auto kStep = std::chrono::milliseconds(250);

// Whole mebibytes, rounded down: 1572864 bytes give 1.
std::uint64_t mb(std::uint64_t bytes) { return bytes >> 20; }

void sleep_interval(std::uint64_t interval_secs, const std::atomic<bool>& stop) {
    // Four steps of 250 ms make a second, so 5 seconds are 20 steps, and a stop request is noticed
    // after about one step. The minimum of 1 keeps an interval of 0 from becoming a busy loop.
    const std::uint64_t steps = std::max<std::uint64_t>(interval_secs * 4, 1);
    for (std::uint64_t i = 0; i < steps; ++i) {
        if (stop.load()) return;
        std::this_thread::sleep_for(kStep);
    }
}

void run_sampler(std::uint64_t interval_secs, SamplerSources sources, std::shared_ptr<std::atomic<bool>> stop) {
    ::pthread_setname_np(::pthread_self(), std::string(THREAD_NAME).c_str());
    // One salt for the thread's lifetime, so a program keeps the same tag from report to report.
    const std::uint64_t salt = make_salt();
    ProcSampler sampler(sources.proc_root);
    (void)sampler.refresh();
    // The refresh above had no earlier tick counts and only set a baseline; this pause gives the
    // next one a time span to divide by.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t self = ::getpid();
    while (!stop->load()) {
        if (sources.recording_active ? sources.recording_active() : recording()) {
            // No refresh happens while recording is off, so the first report after a break shows
            // CPU use averaged over the whole break.
            const auto reading = sampler.refresh();
            const WhisperCounters whisper = sources.whisper_counters ? sources.whisper_counters() : WhisperCounters{};
            if (logging::enabled(logging::Level::Info))
                logging::info(kTarget, "{}", format_report(build_sample(reading, self, salt, whisper)));
        }
        sleep_interval(interval_secs, *stop);
    }
}

}  // namespace

std::string format_report(const PerfSample& s) {
    std::string line = fmt::format("mem={}/{}MB {}{}MB swap={}/{}MB load={:.2f} self={}MB/{:.1f}%", s.mem_used_mb, s.mem_total_mb,
                                   "avail=", s.mem_avail_mb, s.swap_used_mb, s.swap_total_mb, s.load, s.self_mb, s.self_cpu);
    if (!s.top.empty()) {
        line += " top=[";
        for (size_t i = 0; i < s.top.size(); ++i) {
            if (i > 0) line += ", ";
            line += fmt::format("{} {}MB/{:.0f}%", s.top[i].tag, s.top[i].mem_mb, s.top[i].cpu);
        }
        line += "]";
    }
    // rho is held in hundredths, so 85 prints as 0.85.
    if (const auto& w = s.whisper)
        line += fmt::format(" whisper=[decode:{}ms wait:{}ms win:{}ms backlog:{}ms(max {}) n:{} hop:{}ms rho:{:.2f}{}]", w->decode,
                            w->wait, w->win, w->backlog, w->max, w->n, w->hop, static_cast<double>(w->rho) / 100.0,
                            w->floor ? " FLOOR" : "");
    return line;
}

std::uint64_t make_salt() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return (ns > 0 ? static_cast<std::uint64_t>(ns) : 0) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
}

std::string process_tag(std::uint64_t salt, std::string_view name) {
    std::string message;
    // The salt goes in lowest byte first by shifting, so the tag does not depend on the machine's
    // byte order.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((salt >> (8 * i)) & 0xFF));
    message += jsonrec::lossy_utf8(name);
    // 0xFF occurs in no UTF-8 text, so it marks the end of the name.
    message.push_back(static_cast<char>(0xFF));
    return fmt::format("p{:08x}", static_cast<std::uint32_t>(siphash::siphash13(message)));
}

PerfSample build_sample(const ProcReading& reading, pid_t self, std::uint64_t salt, const WhisperCounters& whisper) {
    PerfSample s;
    const auto& m = reading.memory;
    s.mem_total_mb = mb(m.total_bytes);
    s.mem_avail_mb = mb(m.available_bytes);
    // The values are unsigned; without the comparison, more available than total memory would wrap
    // to a huge number.
    s.mem_used_mb = mb(m.total_bytes > m.available_bytes ? m.total_bytes - m.available_bytes : 0);
    s.swap_total_mb = mb(m.swap_total_bytes);
    s.swap_used_mb = mb(m.swap_total_bytes > m.swap_free_bytes ? m.swap_total_bytes - m.swap_free_bytes : 0);
    s.load = reading.load;
    for (const auto& p : reading.processes)
        if (p.pid == self) {
            s.self_mb = mb(p.rss_bytes);
            s.self_cpu = p.cpu_percent;
        }
    std::vector<const ProcessInfo*> order;
    for (const auto& p : reading.processes) order.push_back(&p);
    std::ranges::stable_sort(order, [](const ProcessInfo* a, const ProcessInfo* b) { return a->rss_bytes > b->rss_bytes; });
    if (order.size() > 5) order.resize(5);
    for (const auto* p : order) s.top.push_back({process_tag(salt, p->name), mb(p->rss_bytes), p->cpu_percent});
    // With no passes counted the member stays unset and format_report leaves out the whisper part.
    if (whisper.n != 0) s.whisper = whisper;
    return s;
}

namespace {
std::atomic<bool> recording_flag{false};
}  // namespace

void set_recording(bool active) { recording_flag.store(active); }
bool recording() { return recording_flag.load(); }

// The flag is shared because the detached thread can outlive the caller. Dropping the returned
// pointer does not stop the sampler; only storing true does.
std::shared_ptr<std::atomic<bool>> spawn_sampler(std::uint64_t interval_secs, SamplerSources sources) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(run_sampler, interval_secs, std::move(sources), stop).detach();
    } catch (const std::system_error&) {
        // No sampler then; it is a diagnostic aid only.
    }
    return stop;
}

}  // namespace app_core::perf
