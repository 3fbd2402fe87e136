#pragma once
// The workflow stores at a realistic size for the benchmarks: 50 workflows whose conditions are five
// levels deep (all > any > all > any > leaves, so a miss walks the whole tree) and a queue of 200 runs.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "records/uuid.hpp"

namespace bench_support {

inline constexpr int kWorkflows = 50;
inline constexpr int kQueued = 200;

// A matching condition tests the title "…Überblick" (case-folded) and participant contact-3.
inline records::ConditionNode deep_condition(int i, bool matches) {
    namespace c = records::condition;
    const std::string needle = matches ? "\u00dcBERBLICK" : fmt::format("retro {}", i);
    records::ConditionNode level4 = c::Any{{c::TitleContains{needle}, c::HasTag{fmt::format("tag-other-{}", i)}}};
    records::ConditionNode level3 = c::All{{std::move(level4), c::HasParticipant{matches ? "contact-3" : fmt::format("contact-{}", i)}}};
    records::ConditionNode level2 = c::Any{{std::move(level3), c::TitleContains{"never in a title"}}};
    return c::All{{std::move(level2), c::HasTag{"tag-weekly"}}};
}

// Writes workflows.json (workflows at `matching` indices match) and a queue of kQueued runs of the
// session titled `run_title` with `run_tags`; answers the workflows written.
inline records::WorkflowsFile write_workflow_stores(const std::filesystem::path& profile, const std::vector<int>& matching,
                                                    const std::optional<std::string>& run_title, const std::vector<std::string>& run_tags) {
    namespace wf = app_core::commands::workflow_engine;
    records::WorkflowsFile file;
    for (int i = 0; i < kWorkflows; ++i) {
        const bool matches = std::find(matching.begin(), matching.end(), i) != matching.end();
        file.workflows.push_back({records::new_uuid_v4(), fmt::format("Workflow {}", i), true, records::WorkflowTrigger::finalized,
                                  deep_condition(i, matches),
                                  {records::action::PushIntegration{records::new_uuid_v4()},
                                   records::action::RunPrompt{records::new_uuid_v4(), records::new_uuid_v4(), "/home/user/Notes/Meetings"}},
                                  1'700'000'000});
    }
    if (!wf::save_workflows(profile, file)) throw std::runtime_error("save workflows");
    records::QueueFile queue;
    for (int i = 0; i < kQueued; ++i)
        queue.runs.push_back({records::new_uuid_v4(), file.workflows[i % kWorkflows].id, file.workflows[i % kWorkflows].name,
                              fmt::format("tamsu-{}", 1'700'000'000 + i), run_title, run_tags, records::WorkflowTrigger::finalized,
                              file.workflows[0].actions, 0, 1'700'000'000});
    if (!wf::save_queue(profile, queue)) throw std::runtime_error("save queue");
    return file;
}

}  // namespace bench_support
