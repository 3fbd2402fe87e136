#pragma once
// A session's manifest and summary files as the meeting library reads and writes them. The strict
// readers refuse schema versions other than 2 and 3; the lenient one reads any version.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app_core/error.hpp"
#include "records/manifest.hpp"
#include "records/summary.hpp"

namespace app_core::sessions {

// <folder>/manifest.json, or none when it cannot be read or parsed. Any schema version.
std::optional<records::SessionManifest> read_session_manifest(const std::filesystem::path& session_folder);

// sessions/<id>/manifest.json. Config errors: "read manifest: <reason>", "parse manifest: <reason>",
// and "session <id>: manifest schema v<N> unsupported" for a schema version other than 2 or 3.
std::expected<records::SessionManifest, error::AppError> load_manifest(const std::filesystem::path& profile,
                                                                       std::string_view session_id);

// The same reading for the library's edits, worded "read <manifest path>: <reason>", "parse manifest:
// <reason>" and "session <id>: manifest schema v<N> unsupported (expected v3)".
std::expected<records::SessionManifest, error::AppError> read_manifest_value(const std::filesystem::path& profile,
                                                                             std::string_view session_id);

// The library's edit of an existing manifest, under the session's manifest lock (the path the
// recorder and the finalize cascade take, so no edit loses another): read and checked with
// read_manifest_value's wording, then `change` answers whether it changed anything, and only then is
// the manifest written. A refused read writes nothing. A failed write is Io.
std::expected<records::SessionManifest, error::AppError> edit_session_manifest(
    const std::filesystem::path& profile, std::string_view session_id, const std::function<bool(records::SessionManifest&)>& change);

// Replaces sessions/<id>/manifest.json atomically with the whole record (no merge: the first manifest
// of a new session). Config when it cannot be serialised, Io when the write fails.
std::expected<void, error::AppError> write_manifest(const std::filesystem::path& profile, std::string_view session_id,
                                                    const records::SessionManifest& manifest);

// summary.json, then summary.md unless the user edited the summary (that edit writes summary.md
// itself). Config when the summary cannot be serialised, Io when a write fails.
std::expected<void, error::AppError> write_summary_files(const std::filesystem::path& profile, std::string_view session_id,
                                                         const records::SessionSummary& summary);

}  // namespace app_core::sessions
