#pragma once
// calendar/events.json: the event cache, sealed like the vault and under the vault's passphrase, so
// it opens only while the vault is unlocked with the passphrase that wrote it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app_core/vault_state.hpp"
#include "records/calendar_event.hpp"
#include "syncsafe/error.hpp"

namespace app_core::commands::calendar {

// <profile>/calendar/events.json
std::filesystem::path events_path(const std::filesystem::path& profile);

// The cache, or nothing: no file, no passphrase held, another passphrase, damage or a record that
// does not read. Logs nothing. The opened plaintext and the passphrase copy are wiped.
std::optional<records::CalendarCache> load_cache(const std::filesystem::path& profile, state::VaultState& vault);

// Seals the cache under the held passphrase and replaces events.json (through events.json.tmp and a
// rename; when the rename is refused the bytes are written in place and a warning names the file).
// Errors: "vault locked", "encrypt: <vault error>", or the file store's error.
syncsafe::Result<void> save_cache(const std::filesystem::path& profile, state::VaultState& vault,
                                  const records::CalendarCache& cache);
// save_cache for a cache already written as its compact JSON (the plaintext), which is wiped here.
syncsafe::Result<void> save_cache_text(const std::filesystem::path& profile, state::VaultState& vault, std::string plaintext);
// Starts deriving the key of the next cache write under the held passphrase, for a caller with feeds
// to fetch and parse first: the key derivation is most of a save. Nothing while the vault is locked.
void derive_cache_key_ahead(state::VaultState& vault);

// One lock for the whole process, held across every load-modify-save of events.json and across the
// refresh's save, so a dismissal or a deletion is never overwritten by a write that started before it.
// Taken before, never while holding, a lock of VaultState.
[[nodiscard]] std::unique_lock<std::mutex> lock_cache_writers();

}  // namespace app_core::commands::calendar
