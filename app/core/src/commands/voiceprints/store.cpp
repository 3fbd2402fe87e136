/*
 * Removes and renames voiceprints held in the unlocked vault and writes the result back to disk.
 * Both edits follow the same path: change the decrypted keys through with_keys, then call
 * reseal_vault, which serializes, seals and stores the whole key set. An edit that finds no
 * matching id returns an error before anything is written.
 */
#include "app_core/commands/voiceprints/store.hpp"

#include "app_core/vault_files.hpp"
#include "app_core/vault_keys.hpp"
#include "records/unicode_text.hpp"
#include "vault/vault.hpp"

namespace app_core::commands::voiceprints {
using error::AppError;

namespace {

// Absent, empty and all-blank addresses all become nullopt, so a blank string is never stored as
// an email.
std::optional<std::string> trimmed_email(const std::optional<std::string>& email) {
    if (!email) return std::nullopt;
    const auto t = records::unicode::trim_white_space(*email);
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

}  // namespace

std::expected<void, AppError> reseal_vault(const state::AppState& app, state::VaultState& vault) {
    // Taken before the keys are read and held until the file is written, so a second reseal cannot
    // slip in between and have its newer keys overwritten by this older copy.
    auto writer = vault.lock_writer();
    std::optional<vault::Secret> plain;
    {
        // The key lock covers only the serializing. It is released before the passphrase lock is
        // taken, and sealing works from the copy in plain.
        auto keys_lock = vault.lock_keys();
        const auto& keys = vault.keys_locked();
        if (!keys) return std::unexpected(AppError::vault_locked());
        auto serialized = state::serialize_decrypted_keys(*keys);
        if (!serialized) return std::unexpected(AppError::config(serialized.error()));
        plain = std::move(*serialized);
    }
    // Held through the sealing below, since passphrase is a reference into the vault's state.
    auto pass_lock = vault.lock_passphrase();
    const auto& passphrase = vault.passphrase_locked();
    if (!passphrase) return std::unexpected(AppError::vault_locked());
    auto envelope = ::vault::seal(plain->view(), passphrase->view());
    if (!envelope) return std::unexpected(AppError::config(envelope.error().message()));
    return state::write_envelope(app.profile_dir(), *envelope);
}

std::expected<void, AppError> delete_voiceprint(const state::AppState& app, state::VaultState& vault, std::string_view id) {
    auto removed = vault.with_keys([&](state::DecryptedKeys& keys) {
        // Erases every voiceprint with this id and yields whether there was one. The outer result
        // carries with_keys' own error, the inner bool a missing id.
        return std::erase_if(keys.voiceprints, [&](const records::Voiceprint& v) { return v.id == id; }) > 0;
    });
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return std::unexpected(AppError::config("no voiceprint " + std::string(id)));
    return reseal_vault(app, vault);
}

std::expected<void, AppError> rename_voiceprint(const state::AppState& app, state::VaultState& vault,
                                                const records::VoiceprintRenameRequest& request) {
    const std::string name(records::unicode::trim_white_space(request.display_name));
    if (name.empty()) return std::unexpected(AppError::config("display name is required"));
    // The stored email is replaced in any case, so a request with no email or a blank one clears
    // it.
    const auto email = trimmed_email(request.email);
    auto found = vault.with_keys([&](state::DecryptedKeys& keys) {
        for (auto& v : keys.voiceprints)
            if (v.id == request.id) {
                // Uses the trimmed values prepared above and stops at the first match, unlike the
                // delete, which goes through the whole list.
                v.display_name = name;
                v.email = email;
                return true;
            }
        return false;
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(AppError::config("no voiceprint " + request.id));
    return reseal_vault(app, vault);
}

}  // namespace app_core::commands::voiceprints
