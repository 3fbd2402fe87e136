#pragma once
// integration_history/: one compact line per push made by hand, in the profile's rotating JSON Lines
// store. Appends from any thread are serialised within the process, so an append and the rotation it
// may cause never interleave with another push's.
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/history_lines.hpp"

namespace app_core::commands::integrations {

inline constexpr std::string_view HISTORY_FOLDER = "integration_history";
// The most entries one read of the history command answers.
inline constexpr std::size_t HISTORY_PAGE_MAX = 500;

// Io when the store cannot be written (the rotation's error once the line is in).
std::expected<void, error::AppError> append_history(const state::AppState& app, const records::HistoryEntry& entry);
// At most `limit` entries after the `skip` newest, newest first; unreadable files and lines are skipped.
std::vector<records::HistoryEntry> read_history(const state::AppState& app, std::size_t limit, std::size_t skip);

}  // namespace app_core::commands::integrations
