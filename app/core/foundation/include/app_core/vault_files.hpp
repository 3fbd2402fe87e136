#pragma once
// The vault's files in the profile folder: keys.vault.json (the sealed envelope, indented JSON),
// keys.vault.kind (the mode word and a line feed) and the marker of the older key storage's import.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/error.hpp"
#include "vault/vault.hpp"

namespace app_core::state {

namespace fs = std::filesystem;

inline constexpr std::string_view VAULT_FILE = "keys.vault.json";
inline constexpr std::string_view VAULT_KIND_FILE = "keys.vault.kind";
inline constexpr std::string_view MIGRATED_V3_MARKER = ".migrated_v3";
inline constexpr std::string_view KIND_MACHINE = "machine";
inline constexpr std::string_view KIND_PASSPHRASE = "passphrase";

fs::path vault_path(const fs::path& profile);
fs::path vault_kind_path(const fs::path& profile);

// A vault exists when keys.vault.json is there and is no folder (a folder of that name is no vault).
// Whatever else holds the name counts, so that nothing creates a vault over it.
bool vault_exists(const fs::path& profile);

// The bytes of keys.vault.json for an envelope, and back.
std::expected<std::string, std::string> envelope_to_json_pretty(const vault::Envelope& envelope);
std::expected<vault::Envelope, std::string> deserialize_envelope(std::string_view bytes);

// Reads and parses keys.vault.json: Io for the read, Config for the parse.
std::expected<vault::Envelope, error::AppError> read_envelope(const fs::path& profile);
// A new vault's file is created, never written over anything at its name.
enum class EnvelopeWrite { replace, create };
// Renders and writes keys.vault.json atomically: Config for the render, Io for the write, and Config
// "vault already exists" when creating finds the name taken.
std::expected<void, error::AppError> write_envelope(const fs::path& profile, const vault::Envelope& envelope,
                                                    EnvelopeWrite how = EnvelopeWrite::replace);

// The trimmed content of keys.vault.kind; "passphrase" when it cannot be read.
std::string read_vault_kind_file(const fs::path& profile);
// The raw content, or nothing when the file is missing; used to put a kind file back after a failure.
std::optional<std::string> read_vault_kind_raw(const fs::path& profile);
std::expected<void, error::AppError> write_vault_kind(const fs::path& profile, std::string_view kind);
// Puts back what read_vault_kind_raw gave: the old content, or no file at all.
std::expected<void, error::AppError> restore_vault_kind(const fs::path& profile, const std::optional<std::string>& previous);

// Creates the profile folder readable by its owner only; an existing folder is left as it is.
std::expected<void, error::AppError> ensure_private_dir(const fs::path& dir);

}  // namespace app_core::state
