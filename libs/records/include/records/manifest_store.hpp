#pragma once
// Loading and saving a session's manifest.json. Every read-modify-write goes through update_manifest,
// which holds the session's manifest lock from the read to the save, so concurrent editors (recorder,
// finalize, library edits, speaker labels) never lose each other's changes. The lock is a mutex within
// the process and a flock on manifest.json.lock beside the manifest, which other processes honour.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "records/manifest.hpp"
#include "syncsafe/lock.hpp"

namespace records {

struct ManifestError {
    enum class Kind : uint8_t {
        missing,     // no manifest.json (a link in its place counts as none), or no folder for it
        unreadable,  // the file is there but reading it failed
        decode,      // not JSON, or JSON that is not a manifest
        encode,      // the record would not serialise
        write,       // the save failed
        lock,        // the session's lock could not be taken
    };
    Kind kind = Kind::missing;
    std::string message;  // file kinds: "<op> <path>: <reason>"; decode/encode: the record layer's text
    // File kinds only: the file that failed and the system's text, for callers that word the error themselves.
    std::filesystem::path path{};
    std::string cause{};
    std::error_code code{};  // file kinds: the system's

    // A failure of the file system rather than of the manifest's content.
    bool is_io() const { return kind != Kind::decode && kind != Kind::encode; }
};

std::filesystem::path manifest_path(const std::filesystem::path& session_dir);

// The one reader of session_dir/manifest.json, through syncsafe's own-file read (a link in the
// file's place, or one on the way beneath a registered boundary, counts as missing). Takes no lock:
// a save replaces the file atomically, so a reader sees either the old or the new text. Callers
// word its errors themselves, deciding on the kind.
std::expected<SessionManifest, ManifestError> load_manifest(const std::filesystem::path& session_dir);

// The same read giving the file's text, for readers of a light view (manifest_views.hpp) or of
// their own few keys; never decode.
std::expected<std::string, ManifestError> load_manifest_text(const std::filesystem::path& session_dir);

// The same read for callers that show the file as it is: any JSON value, object keys sorted.
// Decode when the text is not JSON; the manifest's fields are not checked.
std::expected<nlohmann::json, ManifestError> load_manifest_json(const std::filesystem::path& session_dir);

// Writes the manifest atomically under the session's lock (used to create the first manifest).
std::expected<void, ManifestError> save_manifest(const std::filesystem::path& session_dir, const SessionManifest& m);

// Under the session's lock: reads the manifest, lets `change` set the fields its caller owns, and saves
// the result when its text differs from what was read. Returns the manifest as it now stands.
// `change` must not call save_manifest or update_manifest for the same session.
std::expected<SessionManifest, ManifestError> update_manifest(const std::filesystem::path& session_dir,
                                                              const std::function<void(SessionManifest&)>& change);

// As update_manifest, for edits that may be refused or change nothing: `change` answers whether it
// changed the manifest, and when it answers false nothing is written (the file stays byte for byte).
std::expected<SessionManifest, ManifestError> edit_manifest(const std::filesystem::path& session_dir,
                                                            const std::function<bool(SessionManifest&)>& change);

// The session's manifest lock held across a longer edit that writes the session's files itself (a
// cut): while it is held no update_manifest of the session runs, in this process or another. Its
// holder must not call save_manifest, edit_manifest or update_manifest for the same session.
using SessionLock = syncsafe::StoreLock;
std::expected<SessionLock, ManifestError> lock_session(const std::filesystem::path& session_dir);

}  // namespace records
