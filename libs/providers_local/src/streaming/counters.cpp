/*
 * Keeps process-wide figures about live decoding in lock-free atomics, written by the publish
 * functions and copied out by snapshot(). Some hold the latest value and others add up until
 * reset(). Relaxed order is enough because no counter guards other data, but it also means a
 * snapshot taken during a publish can mix figures from two passes.
 */
#include "providers_local/streaming/counters.hpp"

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace providers_local::streaming::counters {
namespace {

std::atomic<std::uint64_t> g_decode{0}, g_wait{0}, g_win{0}, g_backlog{0}, g_backlog_max{0}, g_passes{0}, g_hop{0}, g_rho{0}, g_model_runs{0},
    g_empty_runs{0}, g_model_ms{0};
std::atomic<bool> g_flag{false};

}  // namespace

void publish_backlog(std::uint64_t backlog_ms) {
    g_backlog.store(backlog_ms, std::memory_order_relaxed);
    auto seen = g_backlog_max.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored one at least as large. The maximum therefore never drops between resets.
    while (backlog_ms > seen && !g_backlog_max.compare_exchange_weak(seen, backlog_ms, std::memory_order_relaxed)) {
    }
}

void publish_pass(std::uint64_t decode_ms, std::uint64_t wait_ms, std::uint64_t win_ms) {
    g_decode.store(decode_ms, std::memory_order_relaxed);
    g_wait.store(wait_ms, std::memory_order_relaxed);
    g_win.store(win_ms, std::memory_order_relaxed);
    g_passes.fetch_add(1, std::memory_order_relaxed);
}

// These figures are running totals, so the mean model time is g_model_ms over g_model_runs.
// publish_pass, by contrast, overwrites its times and adds up just the number of passes.
void publish_model_run(bool gave_words, std::uint64_t decode_ms) {
    g_model_runs.fetch_add(1, std::memory_order_relaxed);
    g_model_ms.fetch_add(decode_ms, std::memory_order_relaxed);
    if (!gave_words) g_empty_runs.fetch_add(1, std::memory_order_relaxed);
}

void publish_hop(std::int64_t hop_ms, double load, bool sustained_backlog) {
    g_hop.store(hop_ms > 0 ? static_cast<std::uint64_t>(hop_ms) : 0, std::memory_order_relaxed);
    // The load is kept as a whole percentage with the fraction cut off: 0.857 is stored as 85.
    const double rho = load * 100.0;
    // Negative and NaN give 0; beyond the range saturates.
    const std::uint64_t r = !(rho > 0) ? 0
                            : rho >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(rho);
    g_rho.store(r, std::memory_order_relaxed);
    g_flag.store(sustained_backlog, std::memory_order_relaxed);
}

LiveDecodeCounters snapshot() {
    // The values are matched by position, so this order must follow the fields of
    // LiveDecodeCounters.
    return {g_decode.load(std::memory_order_relaxed), g_wait.load(std::memory_order_relaxed), g_win.load(std::memory_order_relaxed),
            g_backlog.load(std::memory_order_relaxed), g_backlog_max.load(std::memory_order_relaxed),
            g_passes.load(std::memory_order_relaxed),  g_hop.load(std::memory_order_relaxed),
            g_rho.load(std::memory_order_relaxed),     g_flag.load(std::memory_order_relaxed),
            g_model_runs.load(std::memory_order_relaxed), g_empty_runs.load(std::memory_order_relaxed),
            g_model_ms.load(std::memory_order_relaxed)};
}

void reset() {
    for (auto* c : {&g_decode, &g_wait, &g_win, &g_backlog, &g_backlog_max, &g_passes, &g_hop, &g_rho, &g_model_runs, &g_empty_runs, &g_model_ms}) c->store(0);
    g_flag.store(false);
}

}  // namespace providers_local::streaming::counters
