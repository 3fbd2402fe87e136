#pragma once
// The workflow engine's two JSON files (workflows.json, workflow_queue.json) share their reading and
// writing rules; only the record and the file's name differ.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app_core/error.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::workflow_engine::detail {

template <class File>
std::expected<File, error::AppError> parse_record_file(std::string_view bytes, std::string_view file_name) {
    auto parsed = File::deserialize(bytes);
    if (!parsed) return std::unexpected(error::AppError::config("parse " + std::string(file_name) + ": " + parsed.error()));
    return std::move(*parsed);
}

// The record's defaults when the path is not a regular file (missing, a folder, unreadable attributes).
template <class File>
std::expected<File, error::AppError> load_record_file(const std::filesystem::path& path, std::string_view file_name) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, ec))) return File{};
    auto bytes = syncsafe::read(path);
    if (!bytes) return std::unexpected(error::AppError::io(bytes.error().message()));
    return parse_record_file<File>(*bytes, file_name);
}

template <class File>
std::expected<void, error::AppError> save_record_file(const std::filesystem::path& path, const File& file) {
    auto text = file.to_json_pretty();
    if (!text) return std::unexpected(error::AppError::config(text.error()));
    if (auto w = syncsafe::write_atomic(path, *text); !w) return std::unexpected(error::AppError::io(w.error().message()));
    return {};
}

}  // namespace app_core::commands::workflow_engine::detail
