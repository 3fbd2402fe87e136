#pragma once
// A missed target still shows its figures: a skipped run's counters are left out of the report, so
// they are printed to standard error with the reason before the run is marked skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench_support {

inline void miss_target(benchmark::State& state, const std::string& why) {
    std::string line = "target missed: " + why + ";";
    for (const auto& [name, counter] : state.counters) line += " " + name + "=" + std::to_string(counter.value);
    std::fprintf(stderr, "%s\n", line.c_str());
    state.SkipWithError(why.c_str());
}

}  // namespace bench_support
