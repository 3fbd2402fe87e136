/*
 * Stores a profile's vault as two files, the sealed envelope and a short text naming its kind.
 * Envelopes pass through JSON text on the way in and out, and failures come back as AppError: io
 * for the file system, config for content that does not convert. The two files are written
 * separately here, so a caller that changes both chooses the order and uses read_vault_kind_raw
 * and restore_vault_kind to roll back.
 */
#include "app_core/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app_core/paths.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::state {
namespace {

using error::AppError;

std::unexpected<AppError> io(const syncsafe::Error& e) { return std::unexpected(AppError::io(e.message())); }

}  // namespace

fs::path vault_path(const fs::path& profile) { return profile / VAULT_FILE; }
fs::path vault_kind_path(const fs::path& profile) { return profile / VAULT_KIND_FILE; }

// Answers true when in doubt: a lookup that fails for any reason other than a missing entry, such
// as EACCES, counts as an existing vault, so seal_new_vault refuses to make a new one over it.
bool vault_exists(const fs::path& profile) {
    // Beneath the profile's handle, as every step of the store: a path of any length is looked up.
    auto entry = syncsafe::entry_of(vault_path(profile));
    struct stat st {};
    if (!entry) return !entry.error().is(std::errc::no_such_file_or_directory);
    if (::fstatat(entry->at(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    // A symbolic link counts as a vault even if its target is gone, because it is not followed; a
    // directory of that name does not.
    return !S_ISDIR(st.st_mode);
}

std::expected<std::string, std::string> envelope_to_json_pretty(const vault::Envelope& envelope) { return envelope.to_json_pretty(); }

std::expected<vault::Envelope, std::string> deserialize_envelope(std::string_view bytes) { return vault::Envelope::deserialize(bytes); }

std::expected<vault::Envelope, AppError> read_envelope(const fs::path& profile) {
    auto bytes = syncsafe::read(vault_path(profile));
    if (!bytes) return io(bytes.error());
    auto envelope = deserialize_envelope(*bytes);
    if (!envelope) return std::unexpected(AppError::config(envelope.error()));
    return *envelope;
}

std::expected<void, AppError> write_envelope(const fs::path& profile, const vault::Envelope& envelope, EnvelopeWrite how) {
    auto bytes = envelope_to_json_pretty(envelope);
    if (!bytes) return std::unexpected(AppError::config(bytes.error()));
    if (auto dir = ensure_private_dir(profile); !dir) return dir;
    // With create, a file that appeared after the caller's own existence check is kept and
    // reported as a config error; replace overwrites it.
    if (how == EnvelopeWrite::create) {
        auto w = syncsafe::write_atomic_new(vault_path(profile), *bytes);
        if (!w && w.error().is(std::errc::file_exists)) return std::unexpected(AppError::config("vault already exists"));
        if (!w) return io(w.error());
        return {};
    }
    if (auto w = syncsafe::write_atomic(vault_path(profile), *bytes); !w) return io(w.error());
    return {};
}

std::string read_vault_kind_file(const fs::path& profile) {
    auto text = syncsafe::read_to_string(vault_kind_path(profile));
    // Any read failure, not just a missing file, yields the passphrase kind, so auto_unlock does
    // not try the machine passphrase.
    if (!text) return std::string(KIND_PASSPHRASE);
    // Written by the program, but it may have been edited by hand: Unicode white space at either end goes.
    return std::string(text::trim_white_space(*text));
}

// Returns the bytes untrimmed, so that restore_vault_kind can put back exactly what was there;
// nullopt stands for a file that could not be read.
std::optional<std::string> read_vault_kind_raw(const fs::path& profile) {
    auto text = syncsafe::read(vault_kind_path(profile));
    if (!text) return std::nullopt;
    return *text;
}

std::expected<void, AppError> write_vault_kind(const fs::path& profile, std::string_view kind) {
    if (auto dir = ensure_private_dir(profile); !dir) return dir;
    // The added newline is trimmed again by read_vault_kind_file, so comparisons with the kind
    // constants hold.
    if (auto w = syncsafe::write_atomic(vault_kind_path(profile), std::string(kind) + "\n"); !w) return io(w.error());
    return {};
}

std::expected<void, AppError> restore_vault_kind(const fs::path& profile, const std::optional<std::string>& previous) {
    if (previous) {
        if (auto w = syncsafe::write_atomic(vault_kind_path(profile), *previous); !w) return io(w.error());
        return {};
    }
    // No previous content means the file should be absent, so one that is already missing counts
    // as success.
    if (auto r = syncsafe::remove_file(vault_kind_path(profile)); !r && !r.error().is(std::errc::no_such_file_or_directory)) return io(r.error());
    return {};
}

std::expected<void, AppError> ensure_private_dir(const fs::path& dir) {
    if (auto r = paths::create_private_dir(dir); !r) return io(r.error());
    return {};
}

}  // namespace app_core::state
