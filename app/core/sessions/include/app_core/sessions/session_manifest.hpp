#pragma once
// A session's manifest and summary files as the meeting library reads and writes them. It reads
// through records::load_manifest; its strict checks refuse schema versions other than 2 and 3.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app_core/error.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "records/summary.hpp"

namespace app_core::sessions {

// How the library words a manifest records::load_manifest could not give: its readers say "read
// manifest: <reason>" and "session <id>: manifest schema v<N> unsupported"; its edits name the file,
// "read <manifest path>: <reason>", and the version this build writes, "... unsupported (expected v3)".
enum class ManifestWording { load, edit };

// The answer of records::load_manifest(paths::session_dir(profile, session_id)) as the library takes
// it: schema versions other than 2 and 3 refused, and every failure a Config error in `wording`
// ("parse manifest: <reason>" in both).
std::expected<records::SessionManifest, error::AppError> checked_manifest(
    std::expected<records::SessionManifest, records::ManifestError> read, std::string_view session_id, ManifestWording wording);

// A failed records::load_manifest as the commands that read a session's files report it: Io with the
// system's text when the file did not read, else Config `decode_wording` + the parser's text.
error::AppError manifest_read_error(const records::ManifestError& e, std::string_view decode_wording);

// The library's edit of an existing manifest, under the session's manifest lock (the path the
// recorder and the finalize cascade take, so no edit loses another): read and checked as
// checked_manifest does in the edit wording, then `change` answers whether it changed anything,
// and only then is the manifest written. A refused read writes nothing. A failed write is Io.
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
