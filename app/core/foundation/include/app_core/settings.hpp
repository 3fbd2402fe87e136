#pragma once
// The store of settings.json: a load that never fails (problems are logged and give the default
// record) and an atomic save.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/settings.hpp"
#include "syncsafe/error.hpp"

namespace app_core::settings {

namespace fs = std::filesystem;
using records::Settings;
using records::SETTINGS_SCHEMA_VERSION;

inline constexpr std::string_view LOG_TARGET = "app_core::settings";

// Reads the bytes of settings.json: one object, then only whitespace.
std::expected<Settings, std::string> deserialize_settings(std::string_view bytes);

// Missing or inaccessible: the default record, silently. Unreadable: a warning, the file moved to
// settings.json.corrupt, the default record. Newer schema: a warning, the default record, the file
// untouched. Older schema: an info line and the record at the current schema.
Settings load_settings(const fs::path& path);

// Writes the indented record atomically. A file of a newer schema at the path is first copied to
// settings.json.schema-<N>.bak (see newer_schema_backup_path); if that copy fails nothing is written.
syncsafe::Result<void> save_settings(const Settings& settings, const fs::path& path);

// <name>.corrupt beside the file ("settings.json.corrupt" when the name is missing or not UTF-8).
fs::path corrupt_backup_path(const fs::path& path);
// <name>.schema-<version>.bak beside the file.
fs::path newer_schema_backup_path(const fs::path& path, std::uint64_t version);

}  // namespace app_core::settings
