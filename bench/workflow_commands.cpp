// The workflow commands through dispatch_command, as a page's call reaches them, beside the library
// calls they wrap made directly in the same run: workflows_list (50 workflows with five-level
// conditions), workflow_queue_state (200 queued runs) and workflow_history_read with limit 200 at
// skip 0 and at skip 5000 of 10,000 appended run records. Direct and command calls alternate; the
// medians are compared. Target for each: command <= 1.1 x direct + 1 ms (counter `*_within` is 1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/state.hpp"
#include "records/uuid.hpp"
#include "support/medians.hpp"
#include "support/wired_main.hpp"
#include "support/workflow_stores.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace wf = app_core::commands::workflow_engine;
using bench_support::Clock;
using bench_support::median;
using bench_support::ms_since;

constexpr int kHistory = 10'000;


// A profile with the three stores filled, and the program's managed state over it.
struct Program {
    testing_support::TempDir root;
    tamsu_app::AppHandle app;
    std::size_t history_kept = 0;

    Program() {
        bench_support::write_workflow_stores(root.path(), {}, "Weekly sync with the design team", {"tag-planning", "tag-design", "tag-weekly"});
        for (int i = 0; i < kHistory; ++i) {
            records::WorkflowRunRecord r{records::new_uuid_v4(), 1'700'000'000 + i, records::new_uuid_v4(), "Send the notes",
                                         fmt::format("tamsu-{}", 1'700'000'000 + i), "Weekly sync", records::WorkflowTrigger::finalized, "ok",
                                         {{"Send to Team notes", "ok", 120}}};
            if (!wf::append_run_record(root.path(), r)) throw std::runtime_error("append run record");
        }
        history_kept = wf::read_history(root.path(), kHistory, 0).size();
        app.manage(std::make_shared<app_core::state::AppState>(root.path(), app_core::settings::MachineScope{"bench", {}}));
        app.manage(std::make_shared<app_core::state::VaultState>());
    }

    // One synchronous command as the page sends it; its answer's length, or -1 for an error.
    long command(const std::string& name, const std::string& args) {
        long size = -1;
        tamsu_app::Invoke call{name, tamsu_app::Payload{false, args},
                               tamsu_app::Responder([&size](tamsu_app::Answer a) {
                                   if (a.kind == tamsu_app::Answer::Kind::Json) size = static_cast<long>(a.body.size());
                               }),
                               "main", true};
        if (!tamsu_app::dispatch_command(app, call)) return -1;
        return size;
    }
};

Program& program() {
    static Program p;
    return p;
}

// Alternates the direct call and the command; DIRECT answers how many records it read.
void compare(benchmark::State& state, const std::string& name, const std::string& args, const std::function<std::size_t()>& direct) {
    Program& p = program();
    std::vector<double> direct_ms, command_ms;
    std::size_t records = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        records = direct();
        direct_ms.push_back(ms_since(t));
        t = Clock::now();
        const long answered = p.command(name, args);
        command_ms.push_back(ms_since(t));
        if (answered < 0) return state.SkipWithError(("the command failed: " + name).c_str());
    }
    const double d = median(direct_ms), m = median(command_ms);
    state.counters["records"] = static_cast<double>(records);
    state.counters["direct_ms"] = d;
    state.counters["command_ms"] = m;
    state.counters["command_over_direct"] = m / d;
    state.counters["command_within"] = m <= 1.1 * d + 1.0 ? 1 : 0;
}

void BM_WorkflowsList(benchmark::State& state) {
    const auto profile = program().root.path();
    compare(state, "workflows_list", "{}", [&] { return wf::load_workflows(profile)->workflows.size(); });
}
BENCHMARK(BM_WorkflowsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_WorkflowQueueState(benchmark::State& state) {
    const auto profile = program().root.path();
    compare(state, "workflow_queue_state", "{}", [&] { return wf::load_queue(profile)->runs.size(); });
}
BENCHMARK(BM_WorkflowQueueState)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_WorkflowHistoryRead(benchmark::State& state) {
    const auto profile = program().root.path();
    const auto skip = static_cast<std::size_t>(state.range(0));
    compare(state, "workflow_history_read", fmt::format(R"({{"limit":200,"skip":{}}})", skip),
            [&] { return wf::read_history(profile, 200, skip).size(); });
    state.counters["history_kept"] = static_cast<double>(program().history_kept);
}
BENCHMARK(BM_WorkflowHistoryRead)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

TAMSU_BENCHMARK_MAIN();
