#pragma once
// Saving a text the interface exported (a transcript, a summary) to the file the user chose.
// (`export` is a keyword, hence the trailing underscore of the namespace.)
#include <expected>
#include <filesystem>
#include <string_view>

#include "app_core/error.hpp"

namespace app_core::commands::export_ {

// Creates the path's missing parent folders, then writes the text in place (created, or truncated
// and replaced), retried on the file store's schedule. Config "create parent dir: <error>" or
// "write: <error>"; a failed write may leave the file empty or partly written.
std::expected<void, error::AppError> write_text_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace app_core::commands::export_
