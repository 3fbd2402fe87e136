// Paging the newest records of a full history: current.jsonl near the rotation size plus the four
// kept segments, records shaped like a webhook delivery entry.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app_core/commands/jsonl_store/jsonl_store.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = app_core::commands::jsonl_store;

// The brace initialisers below fill these members by position, so swapping two strings would still
// compile but write values under the wrong keys.
struct Delivery {
    std::uint64_t at_unix_seconds = 0;
    std::string session_id, meeting_id, meeting_title, integration_id, integration_name, kind;
    std::vector<std::string> payloads_sent;
    std::string status;
};

}  // namespace

// Must stand outside the unnamed namespace and ahead of the first write or read of a Delivery,
// because a template cannot be specialised once it has been instantiated.
template <>
struct jsonrec::Record<Delivery> {
    using T = Delivery;
    static constexpr std::string_view name = "struct HistoryEntry";
    static constexpr auto fields = std::make_tuple(
        field("at_unix_seconds", &T::at_unix_seconds), field("session_id", &T::session_id), field("meeting_id", &T::meeting_id),
        field("meeting_title", &T::meeting_title), field("integration_id", &T::integration_id),
        field("integration_name", &T::integration_name), field("kind", &T::kind), field("payloads_sent", &T::payloads_sent),
        field("status", &T::status));
};

namespace {

// The static's lambda runs on the first call only, so leftovers of an earlier run are cleared once
// and all skip values page through the same history.
const fs::path& full_history() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / "tamsu-bench-jsonl" / "integration_history";
        fs::remove_all(d);
        Delivery e{1700000000, "2024-05-01_10-00-00", "6f1c2a4e-0d3b-4f5e-9a7b-1c2d3e4f5a6b", "Weekly planning with the design team",
                   "0b7e3c1d-2f4a-4b5c-8d9e-0f1a2b3c4d5e", "Team notes webhook", "webhook", {"summary", "transcript"}, "ok"};
        // Five rotations leave four full segments; current.jsonl then stops one line short of rotating.
        const std::uint64_t line = jsonrec::write_compact(e)->size() + 1;
        // Rounds up to the line count that first reaches the limit: with a limit of 1000 bytes and
        // 300-byte lines, (1000 + 299) / 300 gives 4.
        const std::uint64_t per_file = (store::ROTATE_AT_BYTES + line - 1) / line;
        for (std::uint64_t i = 0; i < 6 * per_file - 1; ++i) {
            // The stamp keeps its ten digits as it rises, so the line length measured above holds
            // for each record.
            e.at_unix_seconds = 1700000000 + i;
            (void)store::append(d, e);
        }
        return d;
    }();
    return dir;
}

void BM_ReadNewestPage(benchmark::State& state) {
    const auto& dir = full_history();
    const auto skip = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto page = store::read_page<Delivery>(dir, 50, skip);
        benchmark::DoNotOptimize(page);
        // A short page would mean less work was timed than the other skips do, so it is reported
        // as an error.
        if (page.size() != 50) state.SkipWithError("short page");
    }
}
BENCHMARK(BM_ReadNewestPage)->Arg(0)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The folder is emptied once, before the loop, so the history keeps growing from one iteration to
// the next.
void BM_Append(benchmark::State& state) {
    const auto dir = fs::temp_directory_path() / "tamsu-bench-jsonl" / "append";
    fs::remove_all(dir);
    Delivery e{1700000000, "s", "m", "Title", "i", "Hook", "webhook", {"summary"}, "ok"};
    for (auto _ : state) benchmark::DoNotOptimize(store::append(dir, e));
}
BENCHMARK(BM_Append)->Unit(benchmark::kMicrosecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
