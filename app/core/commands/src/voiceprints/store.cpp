/*
 * Deletes and renames voiceprints held among the vault's decrypted keys. Each change is a callback
 * given to change_and_persist_vault, which edits the keys in place and returns an error when no
 * voiceprint has the requested id.
 */
#include "app_core/commands/voiceprints/store.hpp"

#include "app_core/vault_keys.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::voiceprints {
using error::AppError;

namespace {

// An email that is missing or only white space becomes no value, so a rename with a blank email
// clears the stored one.
std::optional<std::string> trimmed_email(const std::optional<std::string>& email) {
    if (!email) return std::nullopt;
    const auto t = text::trim_white_space(*email);
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

}  // namespace

std::expected<void, AppError> delete_voiceprint(const state::AppState& app, state::VaultState& vault, std::string_view id) {
    return lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        // erase_if returns how many entries it removed, so zero means the id was unknown.
        if (std::erase_if(keys.voiceprints, [&](const records::Voiceprint& v) { return v.id == id; }) == 0)
            return std::unexpected(AppError::config("no voiceprint " + std::string(id)));
        return {};
    });
}

std::expected<void, AppError> rename_voiceprint(const state::AppState& app, state::VaultState& vault,
                                                const records::VoiceprintRenameRequest& request) {
    // Name and email are trimmed and checked before the vault is touched, so a blank name is
    // refused without starting a change.
    const std::string name(text::trim_white_space(request.display_name));
    if (name.empty()) return std::unexpected(AppError::config("display name is required"));
    const auto email = trimmed_email(request.email);
    return lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        for (auto& v : keys.voiceprints)
            if (v.id == request.id) {
                v.display_name = name;
                v.email = email;
                return {};
            }
        return std::unexpected(AppError::config("no voiceprint " + request.id));
    });
}

}  // namespace app_core::commands::voiceprints
