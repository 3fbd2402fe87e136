/*
 * Holds the unlocked keys and the passphrase, each under its own mutex; having keys is what counts
 * as unlocked. Replacing, clearing or destroying the state wipes the old keys first.
 */
#include "app_core/vault_state.hpp"

namespace app_core::state {
namespace {

void drop_keys(std::optional<DecryptedKeys>& keys) {
    // Must come before the reset, which would free the strings with the secrets still in them.
    if (keys) wipe_secrets(*keys);
    keys.reset();
}

}  // namespace

VaultState::~VaultState() { clear(); }

bool VaultState::is_unlocked() const {
    std::lock_guard lock(keys_mutex_);
    return keys_.has_value();
}

void VaultState::store_keys(DecryptedKeys keys) {
    std::lock_guard lock(keys_mutex_);
    drop_keys(keys_);
    keys_ = std::move(keys);
}

void VaultState::clear_keys() {
    std::lock_guard lock(keys_mutex_);
    drop_keys(keys_);
}

void VaultState::store_passphrase(vault::Secret passphrase) {
    std::lock_guard lock(passphrase_mutex_);
    passphrase_ = std::move(passphrase);  // the old value is wiped by its move assignment
}

void VaultState::clear_passphrase() {
    std::lock_guard lock(passphrase_mutex_);
    passphrase_.reset();
}

// Takes the two locks one after the other, never together, so another thread may briefly see the
// passphrase without keys. The last seen envelope is left for the caller to reset.
void VaultState::clear() {
    clear_keys();
    clear_passphrase();
}

}  // namespace app_core::state
