/*
 * Reads, edits and writes the manifest and summary files of a session, and turns the record
 * layer's errors into application errors. Loading and editing share one check of the schema
 * version but word their messages differently. An edit runs the caller's change inside the record
 * layer's own edit, whereas a plain write replaces the file with the record it is given.
 */
#include "app_core/sessions/session_manifest.hpp"

#include <fmt/format.h>

#include "app_core/paths.hpp"
#include "records/manifest_store.hpp"
#include "records/summary_files.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

using Wording = ManifestWording;

// Versions 2 and 3 are read; the edit wording names the version this build writes.
std::optional<AppError> unsupported_schema(const records::SessionManifest& manifest, std::string_view session_id, Wording wording) {
    const auto v = manifest.schema_version;
    if (v == 2 || v == 3) return std::nullopt;
    if (wording == Wording::load) return AppError::config(fmt::format("session {}: manifest schema v{} unsupported", session_id, v));
    return AppError::config(fmt::format("session {}: manifest schema v{} unsupported (expected v{})", session_id, v,
                                        records::kManifestSchemaVersion));
}

}  // namespace

std::expected<records::SessionManifest, AppError> checked_manifest(std::expected<records::SessionManifest, records::ManifestError> read,
                                                                   std::string_view session_id, Wording wording) {
    // Read failures of both kinds become config errors here. Only the edit wording names the path,
    // and the schema is looked at once the record has been read.
    if (!read) {
        const auto& e = read.error();
        if (!e.is_io()) return std::unexpected(AppError::config("parse manifest: " + e.message));
        return std::unexpected(AppError::config(wording == Wording::load ? "read manifest: " + e.cause
                                                                         : fmt::format("read {}: {}", e.path.string(), e.cause)));
    }
    if (auto unsupported = unsupported_schema(*read, session_id, wording)) return std::unexpected(*unsupported);
    return std::move(*read);
}

// Unlike checked_manifest, this keeps an io failure as an io error and adds the caller's wording
// to decode failures only.
AppError manifest_read_error(const records::ManifestError& e, std::string_view decode_wording) {
    return e.is_io() ? AppError::io(e.cause) : AppError::config(std::string(decode_wording) + e.message);
}

std::expected<records::SessionManifest, AppError> edit_session_manifest(const fs::path& profile, std::string_view session_id,
                                                                      const std::function<bool(records::SessionManifest&)>& change) {
    const fs::path dir = paths::session_dir(profile, session_id);
    // The callback can answer only with a bool, so the reason for a refusal is carried out through
    // this variable.
    std::optional<AppError> refused;
    auto edited = records::edit_manifest(dir, [&](records::SessionManifest& m) {
        refused = unsupported_schema(m, session_id, Wording::edit);
        // An unsupported version stops here, before `change` sees the record; false reports that
        // nothing was changed.
        return !refused && change(m);
    });
    if (!edited) {
        const auto& e = edited.error();
        // Decode and encode failures are config errors and a failed write is an io error. The
        // kinds that break out share the "read" message below the switch.
        switch (e.kind) {
            case records::ManifestError::Kind::decode: return std::unexpected(AppError::config("parse manifest: " + e.message));
            case records::ManifestError::Kind::encode: return std::unexpected(AppError::config(e.message));
            case records::ManifestError::Kind::write: return std::unexpected(AppError::io(e.cause));
            // The lock and the read both count as reading the manifest.
            case records::ManifestError::Kind::missing:
            case records::ManifestError::Kind::unreadable:
            case records::ManifestError::Kind::lock: break;
        }
        return std::unexpected(AppError::config(fmt::format("read {}: {}", records::manifest_path(dir).string(), e.cause)));
    }
    // A refusal is not a failure of the edit itself, so it must be checked before the manifest is
    // handed back as a success.
    if (refused) return std::unexpected(*refused);
    return std::move(*edited);
}

// Does not read the manifest on disk or check its version. Encoding comes first, so a record that
// cannot be encoded leaves the file as it was.
std::expected<void, AppError> write_manifest(const fs::path& profile, std::string_view session_id, const records::SessionManifest& manifest) {
    auto text = manifest.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    const fs::path path = records::manifest_path(paths::session_dir(profile, session_id));
    if (auto w = syncsafe::write_atomic(path, *text); !w) return std::unexpected(AppError::io(w.error().message()));
    return {};
}

std::expected<void, AppError> write_summary_files(const fs::path& profile, std::string_view session_id, const records::SessionSummary& summary) {
    auto written = records::write_summary_files(paths::session_dir(profile, session_id), summary);
    // The writer reports only text, so the summary is encoded once more to sort the failure: if
    // that works, the fault lay in writing and is an io error, otherwise it is a config error.
    if (!written) return std::unexpected(summary.to_json_pretty() ? AppError::io(written.error()) : AppError::config(written.error()));
    return {};
}

}  // namespace app_core::sessions
