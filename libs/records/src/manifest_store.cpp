/*
 * Loads, saves and edits the manifest.json of a session directory, sorting failures into
 * ManifestError kinds. Loads read the file without taking the session lock; saves and edits hold
 * it for their whole run. An edit goes from locking to reading, decoding, changing and encoding,
 * and ends in an atomic write that is skipped when the text is unchanged.
 */
#include "records/manifest_store.hpp"

#include <string_view>
#include <utility>

#include "jsonrec/jsonrec.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace records {
namespace fs = std::filesystem;
namespace {

// Builds a message of the form "read <path>: <reason>", and also stores the path, reason and code
// separately so callers needn't parse the text.
ManifestError file_error(ManifestError::Kind kind, std::string_view op, const fs::path& p, const syncsafe::Error& e) {
    return {kind, std::string(op) + " " + p.string() + ": " + e.message(), p, e.message(), e.code()};
}

std::expected<std::string, ManifestError> read_whole(const fs::path& p) {
    auto bytes = syncsafe::read_own_file(p);
    if (!bytes) {
        // A path whose parent is not a directory counts as missing too, so callers can tell an
        // absent manifest from one that exists but can't be read.
        const bool missing = bytes.error().is(std::errc::no_such_file_or_directory) || bytes.error().is(std::errc::not_a_directory);
        const auto kind = missing ? ManifestError::Kind::missing : ManifestError::Kind::unreadable;
        return std::unexpected(file_error(kind, "read", p, bytes.error()));
    }
    return std::move(*bytes);
}

std::expected<SessionManifest, ManifestError> decode(const std::string& bytes) {
    auto m = SessionManifest::from_json(bytes);
    if (!m) return std::unexpected(ManifestError{ManifestError::Kind::decode, m.error()});
    return std::move(*m);
}

std::expected<void, ManifestError> write_atomic(const fs::path& target, std::string_view bytes) {
    auto written = syncsafe::write_atomic(target, bytes);
    if (!written) return std::unexpected(file_error(ManifestError::Kind::write, "write", target, written.error()));
    return {};
}

// The caller must hold the session lock. Pass the text read under that lock as previous to skip an
// identical write, or null to write regardless.
std::expected<void, ManifestError> save_locked(const fs::path& session_dir, const SessionManifest& m,
                                               const std::string* previous) {
    auto text = m.to_json_pretty();
    if (!text) return std::unexpected(ManifestError{ManifestError::Kind::encode, text.error()});
    // The comparison is on exact text, so a file formatted differently from to_json_pretty is
    // rewritten even when its values are the same.
    if (previous && *previous == *text) return {};
    return write_atomic(manifest_path(session_dir), *text);
}

}  // namespace

fs::path manifest_path(const fs::path& session_dir) { return session_dir / "manifest.json"; }

std::expected<SessionManifest, ManifestError> load_manifest(const fs::path& session_dir) {
    auto bytes = read_whole(manifest_path(session_dir));
    if (!bytes) return std::unexpected(bytes.error());
    return decode(*bytes);
}

std::expected<std::string, ManifestError> load_manifest_text(const fs::path& session_dir) { return read_whole(manifest_path(session_dir)); }

// Parses to a generic JSON value without going through SessionManifest, so its fields aren't
// checked against that record.
std::expected<nlohmann::json, ManifestError> load_manifest_json(const fs::path& session_dir) {
    auto bytes = read_whole(manifest_path(session_dir));
    if (!bytes) return std::unexpected(bytes.error());
    auto value = jsonrec::read_bytes<nlohmann::json>(*bytes);
    if (!value) return std::unexpected(ManifestError{ManifestError::Kind::decode, value.error()});
    return std::move(*value);
}

// Replaces the stored manifest without reading it first, so changes saved since m was loaded are
// lost; use edit_manifest to build on the current state.
std::expected<void, ManifestError> save_manifest(const fs::path& session_dir, const SessionManifest& m) {
    auto held = lock_session(session_dir);
    if (!held) return std::unexpected(held.error());
    return save_locked(session_dir, m, nullptr);
}

std::expected<SessionManifest, ManifestError> edit_manifest(const fs::path& session_dir,
                                                            const std::function<bool(SessionManifest&)>& change) {
    // The lock comes before the read. Otherwise two editors could start from the same text and the
    // second write would drop the first one's change.
    auto held = lock_session(session_dir);
    if (!held) return std::unexpected(held.error());
    auto bytes = read_whole(manifest_path(session_dir));
    if (!bytes) return std::unexpected(bytes.error());
    auto m = decode(*bytes);
    if (!m) return std::unexpected(m.error());
    // When change returns false nothing is written, yet the caller still gets the manifest as
    // change left it in memory.
    if (!change(*m)) return std::move(*m);
    if (auto saved = save_locked(session_dir, *m, &*bytes); !saved) return std::unexpected(saved.error());
    return std::move(*m);
}

// The session's lock for threads and other processes (a second program, a tool) alike.
std::expected<SessionLock, ManifestError> lock_session(const fs::path& session_dir) {
    const fs::path path = manifest_path(session_dir);
    auto held = syncsafe::lock_store(path);
    // The error names the lock file's own path, not the manifest's, since that is where the
    // operation failed.
    if (!held) return std::unexpected(file_error(ManifestError::Kind::lock, "lock", syncsafe::lock_path(path), held.error()));
    return std::move(*held);
}

std::expected<SessionManifest, ManifestError> update_manifest(const fs::path& session_dir,
                                                              const std::function<void(SessionManifest&)>& change) {
    // The callback can't decline, so true is returned for it; the write is still skipped if the
    // encoded text comes out the same.
    return edit_manifest(session_dir, [&](SessionManifest& m) {
        change(m);
        return true;
    });
}

}  // namespace records
