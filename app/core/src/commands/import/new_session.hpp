#pragma once
// What the importers share: the clock reading an import is named after, its own new folder, and the
// manifest every imported session starts from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"

namespace app_core::commands::import {

// The one clock reading of an operation, in whole Unix seconds.
std::int64_t import_clock(const state::AppState& app);

// Makes sessions/<prefix><now> exclusively, else the first free of "-2", "-3", … after it, and answers
// the id whose folder it made. Io "mkdir session: <error>".
std::expected<std::string, error::AppError> create_session_folder(const std::filesystem::path& profile, std::string_view prefix,
                                                                  std::int64_t now);

// A session without capture: one mono 16 kHz track, echo cancelling disabled, a new meeting id, the
// title only when it is not blank (stored as given), the tag ids as given; no chunks, not finalized.
records::SessionManifest new_manifest(const std::string& session_id, std::int64_t created_at,
                                      const std::optional<std::string>& title, const std::vector<std::string>& tag_ids);

}  // namespace app_core::commands::import
