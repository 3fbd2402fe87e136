#pragma once
// The recording module's view of a session's manifest.json: read and patched through the records
// store, with failures as RecordingError values.
#include <expected>
#include <filesystem>
#include <functional>

#include "recording/recorder/errors.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"

namespace recording {

// records::load_manifest's answer with the recorder's errors: "session directory not found" when the
// folder is missing or not a folder; otherwise an io error naming manifest.json, or a manifest error.
std::expected<records::SessionManifest, RecordingError> session_manifest(const std::filesystem::path& session_dir,
                                                                         std::expected<records::SessionManifest, records::ManifestError> read);

// A read-modify-write under the session's manifest lock; saved only when the text changed.
std::expected<void, RecordingError> patch_session_manifest(const std::filesystem::path& session_dir,
                                                           const std::function<void(records::SessionManifest&)>& change);

}  // namespace recording
