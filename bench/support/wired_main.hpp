/*
 * Supplies a macro that expands to a complete main, so a benchmark program uses it once, at global
 * scope.
 */
#pragma once
// A benchmark's main: the program's wiring first, as every binary starts, then the benchmarks.
#include <benchmark/benchmark.h>

#include "app_core/startup/wire.hpp"

// Initialize takes the flags it knows out of argv, so whatever is left is reported and ends the
// program with 1 before a benchmark runs. The closing static_assert lets the use end in a
// semicolon.
#define TAMSU_BENCHMARK_MAIN()                                                \
    int main(int argc, char** argv) {                                         \
        app_core::startup::wire();                                            \
        benchmark::Initialize(&argc, argv);                                   \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
        benchmark::RunSpecifiedBenchmarks();                                  \
        benchmark::Shutdown();                                                \
        return 0;                                                             \
    }                                                                         \
    static_assert(true, "")
