#include "app_core/commands/calendar/cache.hpp"

#include "app_core/vault_files.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "vault/vault.hpp"

namespace app_core::commands::calendar {
namespace {

constexpr std::string_view LOG_TARGET = "app_core::commands::calendar";

// A copy of the held passphrase, taken under the passphrase lock alone.
std::optional<vault::Secret> held_passphrase(state::VaultState& vault) {
    auto lock = vault.lock_passphrase();
    const auto& held = vault.passphrase_locked();
    if (!held) return std::nullopt;
    return held->clone();
}

// Room for an event's compact record: the cache's text is megabytes, and growing it by doubling copies
// and touches fresh pages again at every step. Pages reserved and never written cost nothing.
constexpr std::size_t EVENT_TEXT_ROOM = 2048;

// The sealed bytes of events.json: the envelope written compactly, keys in their declared order.
syncsafe::Result<std::string> sealed_bytes(state::VaultState& vault, const records::CalendarCache& cache) {
    const auto passphrase = held_passphrase(vault);
    if (!passphrase) return std::unexpected(syncsafe::Error::other("vault locked"));
    auto plain = jsonrec::write_compact(cache, (cache.events.size() + 1) * EVENT_TEXT_ROOM);
    if (!plain) return std::unexpected(syncsafe::Error::other(plain.error()));
    auto envelope = vault::seal(*plain, passphrase->view());
    vault::wipe(plain->data(), plain->size());
    if (!envelope) return std::unexpected(syncsafe::Error::other("encrypt: " + envelope.error().message()));
    auto bytes = jsonrec::write_compact(*envelope, envelope->ciphertext_b64.size() + 1024);
    if (!bytes) return std::unexpected(syncsafe::Error::other(bytes.error()));
    return std::move(*bytes);
}

}  // namespace

std::filesystem::path events_path(const std::filesystem::path& profile) { return profile / "calendar" / "events.json"; }

std::optional<records::CalendarCache> load_cache(const std::filesystem::path& profile, state::VaultState& vault) {
    const auto bytes = syncsafe::read(events_path(profile));
    if (!bytes) return std::nullopt;
    const auto envelope = state::deserialize_envelope(*bytes);
    if (!envelope) return std::nullopt;
    const auto passphrase = held_passphrase(vault);
    if (!passphrase) return std::nullopt;
    const auto plaintext = vault::open(*envelope, passphrase->view());
    if (!plaintext) return std::nullopt;
    auto cache = records::CalendarCache::deserialize(plaintext->view());
    if (!cache) return std::nullopt;
    return std::move(*cache);
}

syncsafe::Result<void> save_cache(const std::filesystem::path& profile, state::VaultState& vault, const records::CalendarCache& cache) {
    const auto target = events_path(profile);
    if (auto made = syncsafe::create_dir_all(target.parent_path()); !made) return made;
    auto bytes = sealed_bytes(vault, cache);
    if (!bytes) return std::unexpected(bytes.error());
    const auto temp = syncsafe::temp_path(target);
    if (auto written = syncsafe::write(temp, *bytes); !written) return written;
    auto renamed = syncsafe::rename(temp, target);
    if (renamed) return {};
    // A sync client that holds events.json open can refuse the rename; the bytes still belong there.
    (void)syncsafe::remove_file(temp);
    if (!syncsafe::write(target, *bytes)) return renamed;
    logging::warn(LOG_TARGET, "calendar cache: rename locked (sync client?), wrote in place to {}", target.string());
    return {};
}

std::unique_lock<std::mutex> lock_cache_writers() {
    static std::mutex writers;
    return std::unique_lock(writers);
}

}  // namespace app_core::commands::calendar
