#include "app_core/sessions/session_manifest.hpp"

#include <fmt/format.h>

#include "app_core/paths.hpp"
#include "records/manifest_store.hpp"
#include "records/summary_files.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

enum class Wording { Load, Edit };

// Versions 2 and 3 are read; the edit wording names the version this build writes.
std::optional<AppError> unsupported_schema(const records::SessionManifest& manifest, std::string_view session_id, Wording wording) {
    const auto v = manifest.schema_version;
    if (v == 2 || v == 3) return std::nullopt;
    if (wording == Wording::Load) return AppError::config(fmt::format("session {}: manifest schema v{} unsupported", session_id, v));
    return AppError::config(fmt::format("session {}: manifest schema v{} unsupported (expected v{})", session_id, v,
                                        records::kManifestSchemaVersion));
}

// The one strict reader; only the wording of its errors differs between its two callers.
std::expected<records::SessionManifest, AppError> read_strict(const fs::path& profile, std::string_view session_id, Wording wording) {
    const fs::path path = records::manifest_path(paths::session_dir(profile, session_id));
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) {
        const std::string& cause = bytes.error().message();
        return std::unexpected(AppError::config(wording == Wording::Load ? "read manifest: " + cause
                                                                         : fmt::format("read {}: {}", path.string(), cause)));
    }
    auto manifest = records::SessionManifest::from_json(*bytes);
    if (!manifest) return std::unexpected(AppError::config("parse manifest: " + manifest.error()));
    if (auto unsupported = unsupported_schema(*manifest, session_id, wording)) return std::unexpected(*unsupported);
    return std::move(*manifest);
}

}  // namespace

std::optional<records::SessionManifest> read_session_manifest(const fs::path& session_folder) {
    auto bytes = syncsafe::read_own_file(records::manifest_path(session_folder));
    if (!bytes) return std::nullopt;
    auto manifest = records::SessionManifest::from_json(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

std::expected<records::SessionManifest, AppError> load_manifest(const fs::path& profile, std::string_view session_id) {
    return read_strict(profile, session_id, Wording::Load);
}

std::expected<records::SessionManifest, AppError> read_manifest_value(const fs::path& profile, std::string_view session_id) {
    return read_strict(profile, session_id, Wording::Edit);
}

std::expected<records::SessionManifest, AppError> edit_session_manifest(const fs::path& profile, std::string_view session_id,
                                                                      const std::function<bool(records::SessionManifest&)>& change) {
    const fs::path dir = paths::session_dir(profile, session_id);
    std::optional<AppError> refused;
    auto edited = records::edit_manifest(dir, [&](records::SessionManifest& m) {
        refused = unsupported_schema(m, session_id, Wording::Edit);
        return !refused && change(m);
    });
    if (!edited) {
        const auto& e = edited.error();
        switch (e.kind) {
            case records::ManifestError::Kind::decode: return std::unexpected(AppError::config("parse manifest: " + e.message));
            case records::ManifestError::Kind::encode: return std::unexpected(AppError::config(e.message));
            case records::ManifestError::Kind::io: break;
        }
        // The lock and the read both count as reading the manifest; only the save is a write.
        if (e.message.starts_with("write ")) return std::unexpected(AppError::io(e.cause));
        return std::unexpected(AppError::config(fmt::format("read {}: {}", records::manifest_path(dir).string(), e.cause)));
    }
    if (refused) return std::unexpected(*refused);
    return std::move(*edited);
}

std::expected<void, AppError> write_manifest(const fs::path& profile, std::string_view session_id, const records::SessionManifest& manifest) {
    auto text = manifest.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    const fs::path path = records::manifest_path(paths::session_dir(profile, session_id));
    if (auto w = syncsafe::write_atomic(path, *text); !w) return std::unexpected(AppError::io(w.error().message()));
    return {};
}

std::expected<void, AppError> write_summary_files(const fs::path& profile, std::string_view session_id, const records::SessionSummary& summary) {
    auto written = records::write_summary_files(paths::session_dir(profile, session_id), summary);
    if (!written) return std::unexpected(summary.to_json_pretty() ? AppError::io(written.error()) : AppError::config(written.error()));
    return {};
}

}  // namespace app_core::sessions
