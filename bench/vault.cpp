// One seal and one open of a vault-sized plaintext at the full key-derivation cost, with the
// process's peak resident memory during the call (budget: 1.5 s and 80 MiB each).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "vault/vault.hpp"
#include "support/wired_main.hpp"

namespace {

constexpr std::string_view PASSPHRASE = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";

// Resets the kernel's high-water mark of resident memory for this process.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::string plaintext() {
    std::string p = R"({"schema_version":4,"providers":{"openai":{"api_key":")";
    p += std::string(64, 'k');
    p += R"(","model":null,"base_url":null}},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],"mcp_token":null})";
    return p;
}

void BM_Seal(benchmark::State& state) {
    const auto plain = plaintext();
    double peak = 0;
    for (auto _ : state) {
        reset_peak_rss();
        benchmark::DoNotOptimize(vault::seal(plain, PASSPHRASE));
        peak = std::max(peak, peak_rss_mib());
    }
    state.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Open(benchmark::State& state) {
    const auto envelope = vault::seal(plaintext(), PASSPHRASE).value();
    double peak = 0;
    for (auto _ : state) {
        reset_peak_rss();
        benchmark::DoNotOptimize(vault::open(envelope, PASSPHRASE));
        peak = std::max(peak, peak_rss_mib());
    }
    state.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

TAMSU_BENCHMARK_MAIN();
