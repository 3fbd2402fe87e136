#pragma once
// The process-wide pace of the live decodes, written by both live engines and read by the perf sampler.
#include <cstdint>

namespace providers_local::streaming::counters {

struct LiveDecodeCounters {
    std::uint64_t decode = 0, wait = 0, win = 0;  // ms, of the last pass
    std::uint64_t backlog = 0, backlog_max = 0;   // ms drained in one receive cycle, and the largest so far
    std::uint64_t passes = 0;
    std::uint64_t hop = 0;  // ms
    std::uint64_t rho = 0;  // load x 100
    bool sustained_backlog = false;
    std::uint64_t model_runs = 0, empty_runs = 0;  // decodes that ran the model, and those that gave no words
    std::uint64_t model_ms = 0;                    // the model runs' decode time, summed
};

void publish_backlog(std::uint64_t backlog_ms);
void publish_pass(std::uint64_t decode_ms, std::uint64_t wait_ms, std::uint64_t win_ms);
// A decode that ran the model: whether it gave any words, and how long it took.
void publish_model_run(bool gave_words, std::uint64_t decode_ms);
void publish_hop(std::int64_t hop_ms, double load, bool sustained_backlog);
LiveDecodeCounters snapshot();
// Zeroes every counter (a recording starts).
void reset();

}  // namespace providers_local::streaming::counters
