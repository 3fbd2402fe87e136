#pragma once
// workflow_queue.json: the runs that are due and not yet finished, oldest first. Each run carries its
// own copy of the workflow's name and actions and of the session's title and tags, so later edits of
// either leave it as it was queued.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app_core/sessions/workflow_snapshot.hpp"
#include "app_core/error.hpp"
#include "records/workflow.hpp"
#include "syncsafe/lock.hpp"

namespace app_core::commands::workflow_engine {

namespace fs = std::filesystem;
using error::AppError;

inline constexpr std::string_view QUEUE_FILE = "workflow_queue.json";

// Held from the load to the save of every read-modify-write of workflow_queue.json (enqueue, pop,
// remove, the engine's start-up sweep), so no queued run and no counted attempt is lost when they
// overlap on different threads or in two processes on one profile. Plain loads take none.
[[nodiscard]] std::expected<syncsafe::StoreLock, AppError> lock_queue(const fs::path& profile);

// Schema 1 and no runs when the file is not a regular file (nothing is created); Io when it cannot be
// read, Config "parse workflow_queue.json: <reader's text>" when it does not parse.
std::expected<records::QueueFile, AppError> load_queue(const fs::path& profile);
// The indented form, replaced atomically; on failure the previous file stays whole.
std::expected<void, AppError> save_queue(const fs::path& profile, const records::QueueFile& queue);

// Appends one run per enabled workflow of the trigger whose condition holds, in workflows.json order,
// and answers how many. With none the queue file is neither read nor written. A failure queues nothing.
std::expected<std::size_t, AppError> enqueue_runs(const fs::path& profile, records::WorkflowTrigger trigger,
                                                  const sessions::WorkflowSnapshot& snapshot);
// Counts one more attempt of the first run on disk and answers a copy of it; none when the queue is
// empty or cannot be loaded or saved, so no run starts without its attempt recorded. The run stays queued.
std::optional<records::QueuedRun> pop_next_run(const fs::path& profile);
// Drops every run with the id and saves the queue, also when none matched.
std::expected<void, AppError> remove_run(const fs::path& profile, std::string_view run_id);

}  // namespace app_core::commands::workflow_engine
