#pragma once
// The one place where this library's derived files reach the disk, through the retrying file store.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace records {

// Writes the bytes to a temporary file beside the target, syncs it, renames it over the target and
// syncs the folder: readers see the old file or the new one, never a truncated one.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace records
