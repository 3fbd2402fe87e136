/*
 * Keeps a file-backed queue of workflow runs for each profile. enqueue_runs adds a run for each
 * enabled workflow whose trigger and condition fit the snapshot, pop_next_run hands out the front
 * run without removing it, and remove_run takes it off once the caller is done. Each of these
 * holds the queue lock across its load, change and save, so that no update overwrites another.
 */
#include "app_core/commands/workflow_engine/queue.hpp"

#include "app_core/commands/workflow_engine/conditions.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/machine.hpp"
#include "record_file.hpp"
#include "records/uuid.hpp"

namespace app_core::commands::workflow_engine {
namespace {

fs::path queue_path(const fs::path& profile) { return profile / QUEUE_FILE; }

bool matches(const records::Workflow& w, records::WorkflowTrigger trigger, const WorkflowSnapshot& snapshot) {
    return w.enabled && w.trigger == trigger && evaluate_condition(w.condition, snapshot);
}

}  // namespace

// One mutex serves the queues of all profiles in this process. load_queue and save_queue do not
// take it, so a caller pairing them must hold it throughout. It is not recursive: calling
// enqueue_runs, pop_next_run or remove_run while holding it would deadlock.
std::unique_lock<std::mutex> lock_queue() {
    static std::mutex mutex;
    return std::unique_lock(mutex);
}

std::expected<records::QueueFile, AppError> load_queue(const fs::path& profile) {
    return detail::load_record_file<records::QueueFile>(queue_path(profile), QUEUE_FILE);
}

std::expected<void, AppError> save_queue(const fs::path& profile, const records::QueueFile& queue) {
    return detail::save_record_file(queue_path(profile), queue);
}

std::expected<std::size_t, AppError> enqueue_runs(const fs::path& profile, records::WorkflowTrigger trigger,
                                                  const WorkflowSnapshot& snapshot) {
    auto workflows = load_workflows(profile);
    if (!workflows) return std::unexpected(workflows.error());
    // These point into workflows, which must stay alive and unchanged until the runs are built.
    std::vector<const records::Workflow*> kept;
    for (const auto& w : workflows->workflows)
        if (matches(w, trigger, snapshot)) kept.push_back(&w);
    // With no match the queue file is neither locked nor read.
    if (kept.empty()) return 0;

    const auto lock = lock_queue();
    auto queue = load_queue(profile);
    if (!queue) return std::unexpected(queue.error());
    const auto now = static_cast<std::int64_t>(machine::unix_now());
    // The run takes its own copy of the name and actions, so later edits to the workflow do not
    // alter it. Attempts start at 0.
    for (const auto* w : kept)
        queue->runs.push_back({records::new_uuid_v4(), w->id, w->name, snapshot.session_id, snapshot.title, snapshot.tag_ids,
                               trigger, w->actions, 0, now});
    if (auto saved = save_queue(profile, *queue); !saved) return std::unexpected(saved.error());
    return kept.size();
}

// The attempt is counted on disk before the run is handed out. A fresh run goes from 0 to 1, and
// if remove_run is not called, the next pop returns it again with 2. An empty queue and a failed
// load or save all give nullopt.
std::optional<records::QueuedRun> pop_next_run(const fs::path& profile) {
    const auto lock = lock_queue();
    auto queue = load_queue(profile);
    if (!queue || queue->runs.empty()) return std::nullopt;
    auto& first = queue->runs.front();
    ++first.attempts;
    if (!save_queue(profile, *queue)) return std::nullopt;
    return std::move(first);
}

std::expected<void, AppError> remove_run(const fs::path& profile, std::string_view run_id) {
    const auto lock = lock_queue();
    auto queue = load_queue(profile);
    if (!queue) return std::unexpected(queue.error());
    // An id that is not in the queue is no error; the queue is saved unchanged.
    std::erase_if(queue->runs, [run_id](const records::QueuedRun& r) { return r.run_id == run_id; });
    return save_queue(profile, *queue);
}

}  // namespace app_core::commands::workflow_engine
