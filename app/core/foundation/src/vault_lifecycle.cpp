#include "app_core/vault_lifecycle.hpp"

#include "app_core/machine_passphrase.hpp"
#include "app_core/vault_files.hpp"
#include "app_core/wiring.hpp"
#include "logging/log.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::lifecycle {
namespace {

namespace st = state;
constexpr std::string_view LOG_TARGET = "tamsu_app";

std::unexpected<AppError> config(std::string text) { return std::unexpected(AppError::config(std::move(text))); }
std::unexpected<AppError> vault_failure(const vault::VaultError& e) { return config("vault: " + e.message()); }

Result<vault::Secret> serialize(const st::DecryptedKeys& keys) {
    auto plain = st::serialize_decrypted_keys(keys);
    if (!plain) return config(plain.error());
    return std::move(*plain);
}

// The sealed empty plaintext of a new vault, after the existence check.
Result<vault::Envelope> seal_new_vault(const st::fs::path& profile, std::string_view passphrase) {
    if (st::vault_exists(profile)) return config("vault already exists");
    auto plain = serialize(st::DecryptedKeys{});
    if (!plain) return std::unexpected(plain.error());
    auto envelope = vault::seal(plain->view(), passphrase);
    if (!envelope) return vault_failure(envelope.error());
    return *envelope;
}

void warn_if_failed(const Result<>& r, std::string_view what) {
    if (!r) logging::warn(LOG_TARGET, "{}: {}", what, r.error().message());
}

// The two vault files are written in the order that never leaves a vault sealed under the machine
// passphrase while the kind says otherwise (the user could not open it): towards machine mode the
// kind goes first, towards passphrase mode the vault. When the second write fails the first is
// rolled back, so the pair stays as it was.
Result<> write_vault_and_kind(const st::fs::path& profile, const vault::Envelope& envelope, std::string_view kind,
                             st::EnvelopeWrite how = st::EnvelopeWrite::replace) {
    const auto previous_kind = st::read_vault_kind_raw(profile);
    if (kind == st::KIND_MACHINE) {
        if (auto w = st::write_vault_kind(profile, kind); !w) return w;
        if (auto w = st::write_envelope(profile, envelope, how); !w) {
            warn_if_failed(st::restore_vault_kind(profile, previous_kind), "vault: restore kind");
            return w;
        }
        return {};
    }
    const auto previous_vault = syncsafe::read(st::vault_path(profile));
    if (auto w = st::write_envelope(profile, envelope, how); !w) return w;
    if (auto w = st::write_vault_kind(profile, kind); !w) {
        Result<> undo = previous_vault ? Result<>() : Result<>(std::unexpected(AppError::io(previous_vault.error().message())));
        if (undo) {
            if (auto r = syncsafe::write_atomic(st::vault_path(profile), *previous_vault); !r) undo = std::unexpected(AppError::io(r.error().message()));
        }
        warn_if_failed(undo, "vault: restore vault file");
        return w;
    }
    return {};
}

// keys.vault.json's lock, for this process's threads and other processes on the profile alike.
Result<syncsafe::StoreLock> lock_vault_file(const st::fs::path& profile) {
    const auto path = st::vault_path(profile);
    auto held = syncsafe::lock_store(path);
    if (!held) return std::unexpected(AppError::io("lock " + syncsafe::lock_path(path).string() + ": " + held.error().message()));
    return std::move(*held);
}

// Writes the envelope and keeps it as this process's last view of the file. Under the writer lock.
Result<> write_and_remember(const st::fs::path& profile, VaultState& vault, const vault::Envelope& envelope,
                            st::EnvelopeWrite how = st::EnvelopeWrite::replace) {
    if (auto w = st::write_envelope(profile, envelope, how); !w) return w;
    vault.seen_envelope_locked() = envelope;
    return {};
}

// The keys of the opened file in place of the held ones, and the file as this process's last view.
// Under the key lock.
Result<> adopt_file_keys(VaultState& vault, st::DecryptedKeys& keys, const vault::Secret& plain, vault::Envelope envelope) {
    auto fresh = st::parse_decrypted_keys(plain.view());
    if (!fresh) return config("vault payload: " + fresh.error());
    st::wipe_secrets(keys);
    keys = std::move(*fresh);
    vault.seen_envelope_locked() = std::move(envelope);
    return {};
}

// Replaces the held keys by the file's when the file is not the one this process last read or wrote:
// another process changed the vault, and sealing the held keys would undo its change. Under the
// writer, key and passphrase locks, and the vault file's lock.
Result<> take_newer_file(const st::fs::path& profile, VaultState& vault, st::DecryptedKeys& keys, const vault::Secret& passphrase) {
    if (!st::vault_exists(profile)) return {};
    auto on_disk = st::read_envelope(profile);
    if (!on_disk) return std::unexpected(on_disk.error());
    if (vault.seen_envelope_locked() == *on_disk) return {};
    auto plain = vault::open(*on_disk, passphrase.view());
    if (!plain) return config("vault: keys.vault.json was changed by another process and does not open with this passphrase: " +
                              plain.error().message());
    return adopt_file_keys(vault, keys, *plain, std::move(*on_disk));
}

enum class HeldKeys : bool { as_they_are, after_the_file };

Result<> seal_held_keys(const AppState& app, VaultState& vault, HeldKeys held, const std::function<Result<>(st::DecryptedKeys&)>& change) {
    const auto& profile = app.profile_dir();
    auto writer = vault.lock_writer();
    // A locked vault is refused before the file's lock is waited for.
    if (!vault.is_unlocked()) return std::unexpected(AppError::vault_locked());
    auto file_lock = lock_vault_file(profile);
    if (!file_lock) return std::unexpected(file_lock.error());
    auto keys_lock = vault.lock_keys();
    auto& keys = vault.keys_locked();
    if (!keys) return std::unexpected(AppError::vault_locked());
    auto pass_lock = vault.lock_passphrase();
    auto& passphrase = vault.passphrase_locked();
    // Without a passphrase the file cannot be read or written; the change stays in memory.
    if (passphrase && held == HeldKeys::after_the_file)
        if (auto taken = take_newer_file(profile, vault, *keys, *passphrase); !taken) return taken;
    if (auto changed = change(*keys); !changed) return changed;
    if (!passphrase) return config("vault passphrase not available");
    auto plain = serialize(*keys);
    if (!plain) return std::unexpected(plain.error());
    auto envelope = vault::seal(plain->view(), passphrase->view());
    if (!envelope) return vault_failure(envelope.error());
    return write_and_remember(profile, vault, *envelope);
}

}  // namespace

Result<> init_vault(AppState& app, VaultState& vault, std::string_view passphrase) {
    const auto& profile = app.profile_dir();
    auto writer = vault.lock_writer();
    auto envelope = seal_new_vault(profile, passphrase);
    if (!envelope) return std::unexpected(envelope.error());
    if (auto w = write_and_remember(profile, vault, *envelope, st::EnvelopeWrite::create); !w) return w;
    vault.store_keys(st::DecryptedKeys{});
    vault.store_passphrase(vault::Secret(passphrase));
    return {};
}

Result<> init_vault_machine_mode(AppState& app, VaultState& vault) {
    const auto& profile = app.profile_dir();
    auto passphrase = migrate_v3::machine_passphrase(app.machine_passphrase_prefix());
    if (passphrase.empty()) return config("machine ID unavailable; cannot init machine-mode vault");
    auto writer = vault.lock_writer();
    auto envelope = seal_new_vault(profile, passphrase.view());
    if (!envelope) return std::unexpected(envelope.error());
    if (auto w = write_vault_and_kind(profile, *envelope, st::KIND_MACHINE, st::EnvelopeWrite::create); !w) return w;
    vault.seen_envelope_locked() = *envelope;
    vault.store_keys(st::DecryptedKeys{});
    vault.store_passphrase(std::move(passphrase));
    return {};
}

Result<> unlock_vault(AppState& app, VaultState& vault, std::string_view passphrase) {
    const auto& profile = app.profile_dir();
    {
        auto writer = vault.lock_writer();
        if (!st::vault_exists(profile)) return config("vault does not exist; create one in Welcome");
        auto envelope = st::read_envelope(profile);
        if (!envelope) return std::unexpected(envelope.error());
        auto plain = vault::open(*envelope, passphrase);
        if (!plain) return vault_failure(plain.error());
        auto keys = st::parse_decrypted_keys(plain->view());
        plain->clear();
        if (!keys) return config("vault payload: " + keys.error());
        vault.store_keys(std::move(*keys));
        vault.store_passphrase(vault::Secret(passphrase));
        vault.seen_envelope_locked() = std::move(*envelope);
    }
    // Outside the writer lock: migrations re-seal the vault through persist_vault.
    if (const auto wired = app_core::wiring::current(); wired->vault.run_migrations) wired->vault.run_migrations(app, vault);
    return {};
}

void lock_vault(VaultState& vault) {
    auto writer = vault.lock_writer();
    vault.clear();
    vault.seen_envelope_locked().reset();
}

Result<> reset_vault(AppState& app, VaultState& vault) {
    const auto& profile = app.profile_dir();
    auto writer = vault.lock_writer();
    if (st::vault_exists(profile))
        if (auto r = syncsafe::remove_file(st::vault_path(profile)); !r) return config("remove vault: " + r.error().message());
    vault.clear();
    vault.seen_envelope_locked().reset();
    (void)syncsafe::remove_file(profile / st::MIGRATED_V3_MARKER);
    // A kind left behind would make the next passphrase vault look like a machine-mode one.
    if (auto r = syncsafe::remove_file(st::vault_kind_path(profile)); !r && !r.error().is(std::errc::no_such_file_or_directory))
        return config("remove vault kind: " + r.error().message());
    return {};
}

Result<> persist_vault(const AppState& app, VaultState& vault) {
    return seal_held_keys(app, vault, HeldKeys::as_they_are, [](st::DecryptedKeys&) -> Result<> { return {}; });
}

Result<> change_and_persist_vault(const AppState& app, VaultState& vault, const std::function<Result<>(st::DecryptedKeys&)>& change) {
    return seal_held_keys(app, vault, HeldKeys::after_the_file, change);
}

std::string read_vault_kind(const AppState& app) { return st::read_vault_kind_file(app.profile_dir()); }

VaultStatus vault_status(const AppState& app, const VaultState& vault) { return {st::vault_exists(app.profile_dir()), vault.is_unlocked()}; }

Result<std::string> switch_vault_mode(AppState& app, VaultState& vault, std::optional<std::string_view> new_passphrase) {
    const auto& profile = app.profile_dir();
    auto writer = vault.lock_writer();
    auto file_lock = lock_vault_file(profile);
    if (!file_lock) return std::unexpected(file_lock.error());
    auto plain = [&]() -> Result<vault::Secret> {
        auto keys_lock = vault.lock_keys();
        auto& keys = vault.keys_locked();
        if (!keys) return std::unexpected(AppError::vault_locked());
        auto pass_lock = vault.lock_passphrase();
        // Another process's change since this one last read the file is kept, not sealed over.
        if (const auto& held = vault.passphrase_locked())
            if (auto taken = take_newer_file(profile, vault, *keys, *held); !taken) return std::unexpected(taken.error());
        return serialize(*keys);
    }();
    if (!plain) return std::unexpected(plain.error());

    vault::Secret passphrase;
    std::string kind;
    if (new_passphrase) {
        if (text::trim_white_space(*new_passphrase).empty()) return config("new passphrase must not be empty");
        passphrase = vault::Secret(*new_passphrase);
        kind = st::KIND_PASSPHRASE;
    } else {
        passphrase = migrate_v3::machine_passphrase(app.machine_passphrase_prefix());
        if (passphrase.empty()) return config("machine ID unavailable; cannot switch to machine mode");
        kind = st::KIND_MACHINE;
    }
    auto envelope = vault::seal(plain->view(), passphrase.view());
    if (!envelope) return vault_failure(envelope.error());
    if (auto w = write_vault_and_kind(profile, *envelope, kind); !w) return std::unexpected(w.error());
    vault.seen_envelope_locked() = *envelope;
    vault.store_passphrase(std::move(passphrase));
    return kind;
}

Result<> change_vault_passphrase(AppState& app, VaultState& vault, std::string_view current, std::string_view next) {
    const auto& profile = app.profile_dir();
    if (next.empty()) return config("new passphrase must not be empty");
    auto writer = vault.lock_writer();
    if (!st::vault_exists(profile)) return config("vault does not exist; create one in Welcome");
    // Held from the read to the write, as every vault edit is: another process's edit is either in
    // what is re-sealed here or waits for this write, never sealed over.
    auto file_lock = lock_vault_file(profile);
    if (!file_lock) return std::unexpected(file_lock.error());
    auto envelope = st::read_envelope(profile);
    if (!envelope) return std::unexpected(envelope.error());
    auto opened = vault::open(*envelope, current);
    if (!opened) return config("wrong current passphrase");

    vault::Secret plain;
    {
        auto keys_lock = vault.lock_keys();
        auto& keys = vault.keys_locked();
        // The held keys are the file's plus what this process changed, unless another process wrote
        // the file since: then the file's keys are the current ones.
        if (keys && vault.seen_envelope_locked() != *envelope)
            if (auto adopted = adopt_file_keys(vault, *keys, *opened, *envelope); !adopted) return adopted;
        if (keys) {
            auto held = serialize(*keys);
            if (!held) return std::unexpected(held.error());
            plain = std::move(*held);
        } else {
            plain = std::move(*opened);
        }
    }
    auto sealed = vault::seal(plain.view(), next);
    if (!sealed) return vault_failure(sealed.error());
    if (auto w = write_and_remember(profile, vault, *sealed); !w) return w;
    vault.store_passphrase(vault::Secret(next));
    return {};
}

namespace {

// The passphrase auto_unlock opens the vault with: empty unless the vault is in machine mode and this
// machine has an id.
vault::Secret auto_unlock_passphrase(const AppState& app) {
    if (read_vault_kind(app) != st::KIND_MACHINE) return {};
    return migrate_v3::machine_passphrase(app.machine_passphrase_prefix());
}

}  // namespace

Result<bool> auto_unlock(AppState& app, VaultState& vault) {
    auto passphrase = auto_unlock_passphrase(app);
    if (passphrase.empty()) return false;
    if (auto r = unlock_vault(app, vault, passphrase.view()); !r) return std::unexpected(r.error());
    return true;
}

void derive_auto_unlock_key_ahead(const AppState& app) {
    auto passphrase = auto_unlock_passphrase(app);
    if (passphrase.empty()) return;
    if (auto envelope = st::read_envelope(app.profile_dir())) vault::derive_ahead(*envelope, passphrase.view());
}

void start_up(AppState& app, VaultState& vault) {
    auto unlocked = auto_unlock(app, vault);
    if (!unlocked)
        logging::warn(LOG_TARGET, "vault: machine-mode auto-unlock failed: {}", unlocked.error().message());
    else if (*unlocked)
        logging::info(LOG_TARGET, "vault: auto-unlocked (machine mode)");
    const auto wired = app_core::wiring::current();
    const auto& hooks = wired->vault;
    if (hooks.reconcile_mcp) warn_if_failed(hooks.reconcile_mcp(app, vault), "mcp: startup");
    if (hooks.start_workflow_engine) hooks.start_workflow_engine(app, vault);
    if (vault.is_unlocked()) {
        if (hooks.spawn_startup_sweep) hooks.spawn_startup_sweep(app, vault);
    } else {
        logging::info(LOG_TARGET, "orphan recovery + integrity sweep deferred until the vault is unlocked");
    }
}

}  // namespace app_core::commands::lifecycle
