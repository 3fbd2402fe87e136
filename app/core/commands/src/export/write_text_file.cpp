/*
 * Writes text to a given path, first creating the missing parent folders. A bare file name has no
 * parent, so that step is skipped; either failure becomes a config error naming its step.
 */
#include "app_core/commands/export/write_text_file.hpp"

#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::export_ {

using error::AppError;

std::expected<void, AppError> write_text_file(const std::filesystem::path& path, std::string_view contents) {
    if (path.has_parent_path())
        if (auto made = syncsafe::create_dir_all(path.parent_path()); !made)
            return std::unexpected(AppError::config("create parent dir: " + made.error().message()));
    if (auto w = syncsafe::write_chosen(path, contents); !w) return std::unexpected(AppError::config("write: " + w.error().message()));
    return {};
}

}  // namespace app_core::commands::export_
