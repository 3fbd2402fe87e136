#pragma once
// The unlocked vault in memory: the decrypted keys and the passphrase that sealed them, each behind
// its own lock, plus one writer lock that every change of keys.vault.json holds from the copy it
// seals to the swap of the held passphrase, so two re-seals can never land in the wrong order.
// Lock order: writer, then keys, then passphrase. The writer lock also guards the envelope this process
// last read or wrote, by which a change of the file by another process is recognised.
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "app_core/error.hpp"
#include "app_core/vault_keys.hpp"
#include "vault/envelope.hpp"
#include "vault/secret.hpp"

namespace app_core::state {

class VaultState {
public:
    VaultState() = default;
    VaultState(const VaultState&) = delete;
    VaultState& operator=(const VaultState&) = delete;
    ~VaultState();

    // Whether decrypted keys are held.
    bool is_unlocked() const;

    // Runs f on the held keys under the keys lock; VaultLocked when none are held.
    template <class F>
    auto with_keys(F&& f) -> std::expected<std::invoke_result_t<F, DecryptedKeys&>, error::AppError> {
        std::lock_guard lock(keys_mutex_);
        if (!keys_) return std::unexpected(error::AppError::vault_locked());
        if constexpr (std::is_void_v<std::invoke_result_t<F, DecryptedKeys&>>) {
            std::forward<F>(f)(*keys_);
            return {};
        } else {
            return std::forward<F>(f)(*keys_);
        }
    }

    // Each takes its own lock only; dropped values are wiped.
    void store_keys(DecryptedKeys keys);
    void clear_keys();
    void store_passphrase(vault::Secret passphrase);
    void clear_passphrase();
    // Both, keys first.
    void clear();

    // For operations that rewrite keys.vault.json.
    std::unique_lock<std::mutex> lock_writer() { return std::unique_lock(writer_mutex_); }
    std::unique_lock<std::mutex> lock_keys() { return std::unique_lock(keys_mutex_); }
    std::unique_lock<std::mutex> lock_passphrase() { return std::unique_lock(passphrase_mutex_); }
    // Valid only while the matching lock is held.
    std::optional<DecryptedKeys>& keys_locked() { return keys_; }
    std::optional<vault::Secret>& passphrase_locked() { return passphrase_; }
    // Under the writer lock: the envelope of keys.vault.json as this process last read or wrote it.
    std::optional<vault::Envelope>& seen_envelope_locked() { return seen_envelope_; }

private:
    std::mutex writer_mutex_;
    std::optional<vault::Envelope> seen_envelope_;
    mutable std::mutex keys_mutex_;
    std::optional<DecryptedKeys> keys_;
    std::mutex passphrase_mutex_;
    std::optional<vault::Secret> passphrase_;
};

}  // namespace app_core::state
