/*
 * Keeps a profile's workflows in one JSON file and checks each workflow before it is stored. Reads
 * go through the file cache. Edits load the record under a lock, change it and save it before the
 * lock is released. save_workflows takes no lock itself, so code that edits must hold one from
 * load to save or it can overwrite another edit.
 */
#include "app_core/commands/workflow_engine/store.hpp"

#include <algorithm>

#include "app_core/file_cache.hpp"
#include "app_core/machine.hpp"
#include "record_file.hpp"
#include "records/unicode_text.hpp"
#include "records/uuid.hpp"

namespace app_core::commands::workflow_engine {
namespace {

constexpr std::string_view RUN_PROMPT_NEEDS_FINALIZED =
    "Run-prompt steps need a transcript \u2014 only available on the \"Recording finalized\" trigger";

fs::path workflows_path(const fs::path& profile) { return profile / WORKFLOWS_FILE; }

// Held from the load to the save of an edit: two edits may run on different threads, or in two
// processes on one profile.
std::expected<file_cache::Locked<records::WorkflowsFile>, AppError> load_for_edit(const fs::path& profile) {
    return file_cache::load_locked<records::WorkflowsFile>(workflows_path(profile), WORKFLOWS_FILE);
}

// Answers nullopt for an acceptable workflow, otherwise the first problem found: name, then
// actions, then trigger. One run-prompt step among several is enough to require the finalized
// trigger.
std::optional<AppError> refusal(const records::Workflow& w) {
    if (records::unicode::is_blank(w.name)) return AppError::config("workflow needs a name");
    if (w.actions.empty()) return AppError::config("workflow needs at least one action");
    const bool runs_prompt = std::ranges::any_of(w.actions, [](const records::ActionStep& a) {
        return std::holds_alternative<records::action::RunPrompt>(a);
    });
    if (runs_prompt && w.trigger != records::WorkflowTrigger::finalized) return AppError::config(std::string(RUN_PROMPT_NEEDS_FINALIZED));
    return std::nullopt;
}

AppError no_such_workflow(std::string_view id) { return AppError::config("no such workflow: " + std::string(id)); }

}  // namespace

std::expected<records::WorkflowsFile, AppError> load_workflows(const fs::path& profile) {
    // Every trigger reads the file; its parsed copy is kept while the file is unchanged.
    return file_cache::get_or_load<records::WorkflowsFile>(workflows_path(profile), WORKFLOWS_FILE);
}

std::expected<void, AppError> save_workflows(const fs::path& profile, const records::WorkflowsFile& file) {
    const auto path = workflows_path(profile);
    auto saved = detail::save_record_file(path, file);
    // The save bypasses the cache, so the parsed copy is dropped to make the next read see the new
    // content; after a failed save it is left alone.
    if (saved) file_cache::invalidate(path);
    return saved;
}

std::expected<records::Workflow, AppError> upsert_workflow(const fs::path& profile, records::Workflow workflow) {
    // Checked before locking, so a refused workflow never touches the file.
    if (auto refused = refusal(workflow)) return std::unexpected(*refused);
    auto locked = load_for_edit(profile);
    if (!locked) return std::unexpected(locked.error());
    auto& list = locked->record.workflows;
    // An empty id asks for a new workflow. A given id must already exist, so callers cannot choose
    // ids of their own or bring back a deleted workflow.
    if (!workflow.id.empty()) {
        const auto it = std::ranges::find(list, workflow.id, &records::Workflow::id);
        if (it == list.end()) return std::unexpected(no_such_workflow(workflow.id));
        // The stored creation time wins over whatever the caller sent; all other fields are
        // replaced.
        workflow.created_at_unix_seconds = it->created_at_unix_seconds;
        *it = workflow;
    } else {
        workflow.id = records::new_uuid_v4();
        workflow.created_at_unix_seconds = static_cast<std::int64_t>(machine::unix_now());
        list.push_back(workflow);
    }
    if (auto saved = save_workflows(profile, locked->record); !saved) return std::unexpected(saved.error());
    return workflow;
}

std::expected<void, AppError> delete_workflow(const fs::path& profile, std::string_view id) {
    auto locked = load_for_edit(profile);
    if (!locked) return std::unexpected(locked.error());
    // An unknown id returns before the save, leaving the file unwritten.
    if (std::erase_if(locked->record.workflows, [id](const records::Workflow& w) { return w.id == id; }) == 0)
        return std::unexpected(no_such_workflow(id));
    return save_workflows(profile, locked->record);
}

}  // namespace app_core::commands::workflow_engine
