#pragma once
// workflow_history/: one compact line per finished or given-up run in the profile's rotating JSON Lines
// store. The engine is its one writer; pages are read newest first.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "records/history_lines.hpp"

namespace app_core::commands::workflow_engine {

inline constexpr std::string_view HISTORY_FOLDER = "workflow_history";
// The most records one read of the history command answers.
inline constexpr std::size_t HISTORY_PAGE_MAX = 500;

// Appends the record's line (closing a torn last line first, rotating at the store's size). Config
// when the record cannot be serialised, Io when the store cannot be written.
std::expected<void, error::AppError> append_run_record(const std::filesystem::path& profile, const records::WorkflowRunRecord& record);
// At most `limit` records after the `skip` newest, newest first; unreadable files and lines are skipped.
std::vector<records::WorkflowRunRecord> read_history(const std::filesystem::path& profile, std::size_t limit, std::size_t skip);

}  // namespace app_core::commands::workflow_engine
