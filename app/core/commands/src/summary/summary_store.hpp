#pragma once
// What the summary and analysis operations share: the session's transcript text and the error
// form of a failed write of their derived files.
#include <expected>
#include <string>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::summary::detail {

// sessions/<id>/transcript.md as text; none when it is missing, locked or not UTF-8.
inline std::optional<std::string> read_transcript(const state::AppState& app, std::string_view session_id) {
    auto text = syncsafe::read_own_text(paths::session_dir(app.profile_dir(), session_id) / "transcript.md");
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A record that cannot be encoded is a Config error; anything else failed on the disk.
template <class Record>
error::AppError write_error(const Record& record, const std::string& text) {
    return record.to_json_pretty() ? error::AppError::io(text) : error::AppError::config(text);
}

}  // namespace app_core::commands::summary::detail
