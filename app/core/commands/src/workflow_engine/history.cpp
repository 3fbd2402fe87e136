/*
 * Appends workflow run records as compact JSON lines to a folder in the profile and reads them
 * back in pages, leaving the file work to the jsonl store.
 */
#include "app_core/commands/workflow_engine/history.hpp"

#include "app_core/commands/jsonl_store/jsonl_store.hpp"

namespace app_core::commands::workflow_engine {

namespace {
std::filesystem::path history_folder(const std::filesystem::path& profile) { return profile / HISTORY_FOLDER; }
}  // namespace

std::expected<void, error::AppError> append_run_record(const std::filesystem::path& profile, const records::WorkflowRunRecord& record) {
    // A record that cannot be serialised is refused here as a config error, before the store is
    // touched.
    auto line = jsonrec::write_compact(record);
    if (!line) return std::unexpected(error::AppError::config(line.error()));
    return jsonl_store::append_line(history_folder(profile), *line);
}

std::vector<records::WorkflowRunRecord> read_history(const std::filesystem::path& profile, std::size_t limit, std::size_t skip) {
    return jsonl_store::read_page<records::WorkflowRunRecord>(history_folder(profile), limit, skip);
}

}  // namespace app_core::commands::workflow_engine
