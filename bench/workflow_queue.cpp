// The workflow queue and run history at a realistic size: workflows.json of 50 workflows whose
// conditions are five levels deep (two of them match the session), and a queue already holding 200
// runs. Medians over alternating repetitions of enqueue_runs, pop_next_run and remove_run, each beside
// one syncsafe::write_atomic of the same queue file's bytes in the same run: each operation must stay
// within 1.5x that write, since its two fsyncs, not parsing and condition tests, should dominate.
// Then 10,000 run records appended to the history, and the pages --limit 25 --skip 0 and --skip 5000.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app_core/commands/workflow_engine/conditions.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "records/uuid.hpp"
#include "support/medians.hpp"
#include "support/wired_main.hpp"
#include "support/workflow_stores.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
using bench_support::Clock;
using bench_support::median;
using bench_support::ms_since;

constexpr int kHistory = 10'000;

const app_core::sessions::WorkflowSnapshot& session() {
    static const app_core::sessions::WorkflowSnapshot s{"tamsu-1700000000", "Weekly sync with the design team \u2014 \u00dcberblick",
                                        {"tag-planning", "tag-design", "tag-weekly", "tag-q3", "tag-team"},
                                        {"contact-0", "contact-1", "contact-2", "contact-3", "contact-4", "contact-5"}};
    return s;
}

struct Profile {
    testing_support::TempDir root;
    fs::path profile() const { return root.path(); }

    Profile() { bench_support::write_workflow_stores(profile(), {17, 41}, session().title, session().tag_ids); }
};

void BM_QueueOperationsBesideOneAtomicWrite(benchmark::State& state) {
    Profile p;
    const fs::path queue_path = p.profile() / wf::QUEUE_FILE;
    std::vector<double> enqueue, pop, remove, write;
    for (auto _ : state) {
        // Two runs in, two out: the queue holds 200 runs at the start of every repetition.
        auto t = Clock::now();
        auto queued = wf::enqueue_runs(p.profile(), records::WorkflowTrigger::finalized, session());
        enqueue.push_back(ms_since(t));
        if (!queued || *queued != 2) state.SkipWithError("enqueue did not queue the two matching workflows");
        for (int k = 0; k < 2; ++k) {
            t = Clock::now();
            auto run = wf::pop_next_run(p.profile());
            pop.push_back(ms_since(t));
            if (!run) state.SkipWithError("pop found no run");
            t = Clock::now();
            auto removed = wf::remove_run(p.profile(), run ? run->run_id : "");
            remove.push_back(ms_since(t));
            if (!removed) state.SkipWithError("remove failed");
        }
        const std::string bytes = *syncsafe::read(queue_path);
        t = Clock::now();
        auto written = syncsafe::write_atomic(queue_path, bytes);
        write.push_back(ms_since(t));
        if (!written) state.SkipWithError("write_atomic failed");
    }
    const double w = median(write);
    state.counters["queue_bytes"] = static_cast<double>(fs::file_size(queue_path));
    state.counters["write_atomic_ms"] = w;
    state.counters["enqueue_ms"] = median(enqueue);
    state.counters["pop_ms"] = median(pop);
    state.counters["remove_ms"] = median(remove);
    state.counters["enqueue_over_write"] = median(enqueue) / w;
    state.counters["pop_over_write"] = median(pop) / w;
    state.counters["remove_over_write"] = median(remove) / w;
}
BENCHMARK(BM_QueueOperationsBesideOneAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The parsing and condition tests alone, without the file writes: what the ratios above must hide.
void BM_EnqueueDecisionWithoutWrites(benchmark::State& state) {
    Profile p;
    for (auto _ : state) {
        auto file = wf::load_workflows(p.profile());
        std::size_t kept = 0;
        for (const auto& w : file->workflows) kept += wf::evaluate_condition(w.condition, session());
        auto queue = wf::load_queue(p.profile());
        benchmark::DoNotOptimize(kept + queue->runs.size());
    }
}
BENCHMARK(BM_EnqueueDecisionWithoutWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

records::WorkflowRunRecord history_record(int i) {
    return {records::new_uuid_v4(), 1'700'000'000 + i, records::new_uuid_v4(), "Send the notes", fmt::format("tamsu-{}", 1'700'000'000 + i),
            "Weekly sync", records::WorkflowTrigger::finalized, "ok", {{"Send to Team notes", "ok", 120}}};
}

void BM_HistoryAppendThenPages(benchmark::State& state) {
    testing_support::TempDir root;
    auto t = Clock::now();
    for (int i = 0; i < kHistory; ++i)
        if (!wf::append_run_record(root.path(), history_record(i))) state.SkipWithError("append failed");
    const double append_ms = ms_since(t);
    std::vector<double> first, deep;
    std::size_t first_size = 0, deep_size = 0;
    for (auto _ : state) {
        t = Clock::now();
        first_size = wf::read_history(root.path(), 25, 0).size();
        first.push_back(ms_since(t));
        t = Clock::now();
        deep_size = wf::read_history(root.path(), 25, 5000).size();
        deep.push_back(ms_since(t));
    }
    state.counters["append_us_per_record"] = append_ms * 1000 / kHistory;
    state.counters["page_skip0_ms"] = median(first);
    state.counters["page_skip5000_ms"] = median(deep);
    state.counters["page_skip0_records"] = static_cast<double>(first_size);
    state.counters["page_skip5000_records"] = static_cast<double>(deep_size);
    state.counters["records_kept"] = static_cast<double>(wf::read_history(root.path(), kHistory, 0).size());
}
BENCHMARK(BM_HistoryAppendThenPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

TAMSU_BENCHMARK_MAIN();
