/*
 * Holds pending workflow runs in one JSON file per profile. enqueue_runs adds runs at the end,
 * pop_next_run hands out the first without taking it off, and remove_run deletes by id; a run
 * popped but not removed is handed out again with a higher attempt count. These three take the
 * queue lock, work on one kept copy and rewrite the whole file atomically. load_queue and
 * save_queue go straight to the file and take no lock themselves.
 */
#include "app_core/commands/workflow_engine/queue.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app_core/file_cache.hpp"
#include "app_core/commands/workflow_engine/conditions.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/machine.hpp"
#include "record_file.hpp"
#include "records/uuid.hpp"

namespace app_core::commands::workflow_engine {
namespace {

fs::path queue_path(const fs::path& profile) { return profile / QUEUE_FILE; }

bool matches(const records::Workflow& w, records::WorkflowTrigger trigger, const sessions::WorkflowSnapshot& snapshot) {
    return w.enabled && w.trigger == trigger && evaluate_condition(w.condition, snapshot);
}

// The queue as the file last read or written holds it, parsed, with the file's bytes and each run's
// text in it: a read-modify-write then parses nothing and serialises only the runs it changes. Guarded
// by the queue lock. Every read-modify-write reads the file and compares its bytes, since another
// process may have written it (a stamp alone can repeat within one clock tick); only a change of
// content is parsed again.
struct LoadedQueue {
    fs::path path;
    bool from_file = false;  // false: there was no file, and `bytes` means nothing
    std::string bytes;
    records::QueueFile file;
    // Runs parallel to file.runs: entry i is the text of run i, so a change to one must be made to
    // the other before saving.
    std::vector<std::string> run_texts;
};

// One copy for the whole process, not one per profile: load_locked drops it when asked for another
// path.
std::optional<LoadedQueue>& loaded_queue() {
    static std::optional<LoadedQueue> loaded;
    return loaded;
}

std::expected<std::string, AppError> queue_text_of(const records::QueuedRun& run) {
    auto text = run.to_queue_text();
    if (!text) return std::unexpected(AppError::config(text.error()));
    return std::move(*text);
}

// load_queue through the kept copy. Call with the queue lock held.
std::expected<LoadedQueue*, AppError> load_locked(const fs::path& profile) {
    auto& loaded = loaded_queue();
    const auto path = queue_path(profile);
    if (loaded && loaded->path != path) loaded.reset();
    if (!file_cache::detail::is_regular_file(path)) {
        loaded.reset();
        auto file = load_queue(profile);
        if (!file) return std::unexpected(file.error());
        // With from_file false, an empty file that appears later is not mistaken for a match with
        // the empty bytes kept here.
        loaded = LoadedQueue{path, false, {}, std::move(*file), {}};
        return &*loaded;
    }
    auto bytes = syncsafe::read(path);
    if (!bytes) {
        loaded.reset();
        return std::unexpected(AppError::io(bytes.error().message()));
    }
    if (loaded && loaded->from_file && *bytes == loaded->bytes) return &*loaded;
    // Dropped before parsing, so content that fails to parse leaves no outdated copy behind.
    loaded.reset();
    auto file = detail::parse_record_file<records::QueueFile>(*bytes, QUEUE_FILE);
    if (!file) return std::unexpected(file.error());
    std::vector<std::string> texts;
    texts.reserve(file->runs.size());
    for (const auto& run : file->runs) {
        auto text = queue_text_of(run);
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }
    loaded = LoadedQueue{path, true, std::move(*bytes), std::move(*file), std::move(texts)};
    // Points into the static copy, so it is good only while the lock is held and nothing resets
    // that copy.
    return &*loaded;
}

// save_queue of the kept copy. On failure the copy, which no longer matches the file, is dropped.
std::expected<void, AppError> save_locked(LoadedQueue& queue) {
    // The file is put together from run_texts, not from file.runs: a run changed without renewing
    // its text would be saved in its old form.
    auto text = records::QueueFile::assemble_pretty(queue.file.schema_version, queue.run_texts);
    if (auto w = syncsafe::write_atomic(queue.path, text); !w) {
        // The queue parameter refers to this same copy, so callers must not touch it once an error
        // comes back.
        loaded_queue().reset();
        return std::unexpected(AppError::io(w.error().message()));
    }
    queue.from_file = true;
    // Keeping the exact bytes written lets the next load_locked recognise this write and skip
    // parsing.
    queue.bytes = std::move(text);
    return {};
}

}  // namespace

std::expected<syncsafe::StoreLock, AppError> lock_queue(const fs::path& profile) { return file_cache::lock_store(queue_path(profile)); }

std::expected<records::QueueFile, AppError> load_queue(const fs::path& profile) {
    return detail::load_record_file<records::QueueFile>(queue_path(profile), QUEUE_FILE);
}

std::expected<void, AppError> save_queue(const fs::path& profile, const records::QueueFile& queue) {
    return detail::save_record_file(queue_path(profile), queue);
}

std::expected<std::size_t, AppError> enqueue_runs(const fs::path& profile, records::WorkflowTrigger trigger,
                                                  const sessions::WorkflowSnapshot& snapshot) {
    auto workflows = load_workflows(profile);
    if (!workflows) return std::unexpected(workflows.error());
    // Pointers into the loaded workflows, which stay alive and unchanged until the function
    // returns.
    std::vector<const records::Workflow*> kept;
    for (const auto& w : workflows->workflows)
        if (matches(w, trigger, snapshot)) kept.push_back(&w);
    // Matching is done before locking, so a trigger that no workflow wants never waits for the
    // queue.
    if (kept.empty()) return 0;

    const auto lock = lock_queue(profile);
    if (!lock) return std::unexpected(lock.error());
    auto queue = load_locked(profile);
    if (!queue) return std::unexpected(queue.error());
    const auto now = static_cast<std::int64_t>(machine::unix_now());
    // Built aside first: if one run cannot be serialised, the function returns with the kept queue
    // still equal to its file, and none of the runs is added.
    std::vector<records::QueuedRun> runs;
    std::vector<std::string> texts;
    for (const auto* w : kept) {
        // The name and actions are copied into the run, so a later edit or deletion of the
        // workflow leaves queued runs as they are.
        runs.push_back({records::new_uuid_v4(), w->id, w->name, snapshot.session_id, snapshot.title, snapshot.tag_ids, trigger,
                        w->actions, 0, now});
        auto text = queue_text_of(runs.back());
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }
    auto& q = **queue;
    std::ranges::move(runs, std::back_inserter(q.file.runs));
    std::ranges::move(texts, std::back_inserter(q.run_texts));
    if (auto saved = save_locked(q); !saved) return std::unexpected(saved.error());
    return kept.size();
}

// A failed lock, an unreadable queue, an empty queue and a failed save all answer nullopt, so the
// caller cannot tell them apart.
std::optional<records::QueuedRun> pop_next_run(const fs::path& profile) {
    const auto lock = lock_queue(profile);
    if (!lock) return std::nullopt;
    auto queue = load_locked(profile);
    if (!queue || (*queue)->file.runs.empty()) return std::nullopt;
    auto& q = **queue;
    auto& first = q.file.runs.front();
    // Counted and saved before the run is handed out, so an attempt that is cut short still
    // counts: a run stored with attempts 0 is saved and returned with 1.
    ++first.attempts;
    auto text = queue_text_of(first);
    if (!text) {
        // The kept run already has the raised count while the file does not, so the copy is
        // dropped.
        loaded_queue().reset();
        return std::nullopt;
    }
    q.run_texts.front() = std::move(*text);
    auto popped = first;
    if (!save_locked(q)) return std::nullopt;
    return popped;
}

std::expected<void, AppError> remove_run(const fs::path& profile, std::string_view run_id) {
    const auto lock = lock_queue(profile);
    if (!lock) return std::unexpected(lock.error());
    auto queue = load_locked(profile);
    if (!queue) return std::unexpected(queue.error());
    auto& q = **queue;
    // Closes the gaps in place, with kept as the next slot to fill. Removing b from a, b, c leaves
    // a at 0, moves c from 2 to 1 and cuts both vectors to 2 entries. Order is kept, and no
    // element is moved onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < q.file.runs.size(); ++i) {
        if (q.file.runs[i].run_id == run_id) continue;
        if (kept != i) {
            q.file.runs[kept] = std::move(q.file.runs[i]);
            q.run_texts[kept] = std::move(q.run_texts[i]);
        }
        ++kept;
    }
    q.file.runs.resize(kept);
    q.run_texts.resize(kept);
    // An id that is not in the queue removes nothing, yet the file is still rewritten and the
    // answer is success.
    return save_locked(q);
}

}  // namespace app_core::commands::workflow_engine
