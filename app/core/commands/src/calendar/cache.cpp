#include "app_core/commands/calendar/cache.hpp"

#include <array>
#include <utility>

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

// The sealed form of events.json, the envelope written compactly with its keys in their declared
// order, as three pieces: the text around the ciphertext, and the ciphertext's base64 (megabytes, and
// nothing in it to escape) between them, so it is neither copied nor scanned again.
struct SealedPieces {
    std::string head, ciphertext_b64, tail;

    std::array<std::string_view, 3> pieces() const { return {head, ciphertext_b64, tail}; }
};

syncsafe::Result<SealedPieces> sealed_pieces(state::VaultState& vault, std::string& plaintext) {
    const auto passphrase = held_passphrase(vault);
    if (!passphrase) return std::unexpected(syncsafe::Error::other("vault locked"));
    auto envelope = vault::seal(plaintext, passphrase->view());
    if (!envelope) return std::unexpected(syncsafe::Error::other("encrypt: " + envelope.error().message()));
    SealedPieces out;
    out.ciphertext_b64 = std::exchange(envelope->ciphertext_b64, std::string());
    auto frame = jsonrec::write_compact(*envelope);
    if (!frame) return std::unexpected(syncsafe::Error::other(frame.error()));
    // The ciphertext is the envelope's last key: its empty string is the frame's last three bytes.
    constexpr std::string_view EMPTY_LAST = "\"\"}";
    if (!frame->ends_with(EMPTY_LAST)) return std::unexpected(syncsafe::Error::other("envelope: ciphertext is not the last key"));
    out.head = frame->substr(0, frame->size() - 2);
    out.tail = EMPTY_LAST.substr(1);
    return out;
}

// Wipes the plaintext on every path out of the save.
struct Wiped {
    std::string& text;
    ~Wiped() { vault::wipe(text.data(), text.size()); }
};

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
    auto plain = jsonrec::write_compact(cache, (cache.events.size() + 1) * EVENT_TEXT_ROOM);
    if (!plain) return std::unexpected(syncsafe::Error::other(plain.error()));
    return save_cache_text(profile, vault, std::move(*plain));
}

syncsafe::Result<void> save_cache_text(const std::filesystem::path& profile, state::VaultState& vault, std::string plaintext) {
    const Wiped wiped{plaintext};
    const auto target = events_path(profile);
    if (auto made = syncsafe::create_dir_all(target.parent_path()); !made) return made;
    const auto sealed = sealed_pieces(vault, plaintext);
    if (!sealed) return std::unexpected(sealed.error());
    const auto pieces = sealed->pieces();
    const auto temp = syncsafe::temp_path(target);
    if (auto written = syncsafe::write(temp, pieces); !written) return written;
    auto renamed = syncsafe::rename(temp, target);
    if (renamed) return {};
    // A sync client that holds events.json open can refuse the rename; the bytes still belong there.
    (void)syncsafe::remove_file(temp);
    if (!syncsafe::write(target, pieces)) return renamed;
    logging::warn(LOG_TARGET, "calendar cache: rename locked (sync client?), wrote in place to {}", target.string());
    return {};
}

void derive_cache_key_ahead(state::VaultState& vault) {
    if (const auto passphrase = held_passphrase(vault)) vault::derive_seal_ahead(passphrase->view());
}

std::unique_lock<std::mutex> lock_cache_writers() {
    static std::mutex writers;
    return std::unique_lock(writers);
}

}  // namespace app_core::commands::calendar
