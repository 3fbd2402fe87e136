#pragma once
// Upgrades of a profile's stored data, each recorded by id in migrations.json once it succeeded, run
// after every successful unlock; and the one-time import of tags from an older-layout vault.
#include <atomic>
#include <chrono>
#include <functional>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_core/commands/settings/settings.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"

namespace app_core::migrations {

namespace fs = std::filesystem;
using error::AppError;
using state::AppState;
using state::VaultState;
template <class T = void>
using Result = std::expected<T, AppError>;

inline constexpr std::string_view CONTACTS_ID = "2026-07-contacts-from-voiceprints";
inline constexpr std::string_view PURGE_ID = "2026-07-purge-removed-providers";
inline constexpr std::string_view HISTORY_ID = "2026-08-integration-history-jsonl";
inline constexpr std::string_view MIC_ID_PREFIX = "2026-08-mic-id-to-key-";
inline constexpr std::string_view BACKFILL_ID = "2026-07-speech-levels-backfill";

fs::path migrations_path(const fs::path& profile);
// The applied ids; a missing or unreadable file is an empty list.
std::vector<std::string> read_applied(const fs::path& path);
// Appends the id (once) and rewrites the file. One process-wide lock makes concurrent calls
// (the unlocking thread and a background step) keep each other's ids.
Result<> save_applied(const fs::path& path, std::string_view id);

// Links every voiceprint and every diarized speaker without a contact to one, creating contacts as needed.
Result<> contacts_from_voiceprints(AppState& app, VaultState& vault);
// Moves integration_history.json into the JSON Lines history; an unreadable or invalid legacy file is
// kept aside as integration_history.json.bad, an older history folder as integration_history.old-<seconds>.
Result<> integration_history_jsonl(const AppState& app);
// Turns this machine's stored microphone id into its key and drops the id.
Result<> mic_id_to_key(const AppState& app, const commands::settings::SourceLister& list);

// Fills speech_levels.json from the audio of the newest sessions (at most ten per microphone), merging
// its samples into the store under the store's lock, then records itself. Clears the running flag.
void speech_levels_backfill(const fs::path& profile, const fs::path& sessions, const fs::path& migrations_json);
// Whether a backfill thread of this process is working; waits up to `limit` for it to end.
bool backfill_running();
bool wait_for_backfill(std::chrono::milliseconds limit);
// Each backfill thread first runs the wiring's backfill_start.

// Runs the pending migrations; failures are logged, never returned. The two that re-seal the vault
// wait while the older key storage's import is still pending, so its tags are read first.
void run(AppState& app, VaultState& vault, const commands::settings::SourceLister& list);

}  // namespace app_core::migrations

namespace app_core::migrate_v3 {

inline constexpr std::string_view MARKER = ".migrated_v3";
// Whether the import has finished for this profile.
bool import_done(const std::filesystem::path& profile);
// Carries the tags of an older-layout vault into tags.json, re-seals the vault without them and
// leaves the marker.
std::expected<void, error::AppError> run(state::AppState& app, state::VaultState& vault);

}  // namespace app_core::migrate_v3
