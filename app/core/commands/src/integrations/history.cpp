#include "app_core/commands/integrations/history.hpp"

#include <mutex>

#include "app_core/commands/jsonl_store/jsonl_store.hpp"

namespace app_core::commands::integrations {
namespace {

std::filesystem::path history_folder(const state::AppState& app) { return app.profile_dir() / HISTORY_FOLDER; }

// The store's size test and rotation are not safe against a second append at the same moment.
std::mutex& append_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::expected<void, error::AppError> append_history(const state::AppState& app, const records::HistoryEntry& entry) {
    auto line = jsonrec::write_compact(entry);
    if (!line) return std::unexpected(error::AppError::io(line.error()));
    std::lock_guard lock(append_mutex());
    return jsonl_store::append_line(history_folder(app), *line);
}

std::vector<records::HistoryEntry> read_history(const state::AppState& app, std::size_t limit, std::size_t skip) {
    return jsonl_store::read_page<records::HistoryEntry>(history_folder(app), limit, skip);
}

}  // namespace app_core::commands::integrations
