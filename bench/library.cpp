// The meeting library over 1,000 sessions written by the recorder's session-folder code (12 chunks of
// 300 s each, six attendees and two speaker labels that carry contact ids, transcript.json,
// transcript.dedup.json and summary.md present), 500 contacts and a 500-tag tags.json. Each figure runs
// beside the plain job it must stay near, in the same run, and is stated as a ratio:
//   - a listing with the cache dropped against a loop that reads every manifest with syncsafe::read,
//     parses it with nlohmann::json and stats the three files: at most 1.2x;
//   - a cached listing against the cold one: at most 1 %;
//   - list_contacts against reading and parsing the 1,000 manifests alone: at most 1.5x;
//   - load_tags of the unchanged tags.json against parsing that file: at most 5 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "support/generated_library.hpp"
#include "support/wired_main.hpp"
#include "records/tags.hpp"
#include "syncsafe/syncsafe.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::library;
using bench_support::manifest_loop;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The other plain job: every manifest read and parsed into the full record.
std::size_t read_manifests(const fs::path& sessions) {
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(sessions)) {
        auto bytes = syncsafe::read(entry.path() / "manifest.json");
        if (bytes) seen += records::SessionManifest::from_json(*bytes).has_value();
    }
    return seen;
}

std::size_t cold_listing(const fs::path& profile) {
    app_core::sessions::invalidate_listing_cache();
    return app_core::sessions::list_sessions(profile)->size();
}

void BM_ListingColdBesideManifestLoop(benchmark::State& state) {
    const auto& lib = library();
    double listing = 0, loop = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(cold_listing(lib.profile()));
        listing += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(manifest_loop(lib.profile() / "sessions"));
        loop += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["listing_ms"] = listing / n;
    state.counters["loop_ms"] = loop / n;
    state.counters["listing_over_loop"] = listing / loop;
}
BENCHMARK(BM_ListingColdBesideManifestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ListingCachedBesideCold(benchmark::State& state) {
    const auto& lib = library();
    double cold = 0, cached = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(cold_listing(lib.profile()));
        cold += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(app_core::sessions::list_sessions(lib.profile())->size());
        cached += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold / n;
    state.counters["cached_ms"] = cached / n;
    state.counters["cached_over_cold"] = cached / cold;
}
BENCHMARK(BM_ListingCachedBesideCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ListContactsBesideManifests(benchmark::State& state) {
    const auto& lib = library();
    double contacts = 0, manifests = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(app_core::sessions::list_contacts(lib.profile())->size());
        contacts += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(read_manifests(lib.profile() / "sessions"));
        manifests += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["list_contacts_ms"] = contacts / n;
    state.counters["manifests_ms"] = manifests / n;
    state.counters["contacts_over_manifests"] = contacts / manifests;
}
BENCHMARK(BM_ListContactsBesideManifests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_LoadTagsBesideParse(benchmark::State& state) {
    const auto& lib = library();
    const std::string bytes = *syncsafe::read(lib.profile() / "tags.json");
    (void)app_core::file_cache::load_tags(lib.profile());  // the one parse of an unchanged file
    constexpr int kRounds = 200;
    double load = 0, parse = 0, generic = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(app_core::file_cache::load_tags(lib.profile())->tags.size());
        load += ms_since(t);
        t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(records::TagsFile::deserialize(bytes)->tags.size());
        parse += ms_since(t);
        t = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(nlohmann::json::parse(bytes).size());
        generic += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations()) * kRounds;
    state.counters["load_us"] = load * 1000 / n;
    state.counters["parse_us"] = parse * 1000 / n;
    state.counters["generic_parse_us"] = generic * 1000 / n;
    state.counters["load_over_parse"] = load / parse;
    state.counters["load_over_generic_parse"] = load / generic;
}
BENCHMARK(BM_LoadTagsBesideParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

TAMSU_BENCHMARK_MAIN();
