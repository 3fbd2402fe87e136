/*
 * Gives a test its own temporary profile folder with an application state and a vault state on it,
 * and makes the surroundings predictable: sealing uses small parameters, the machine id is a
 * constant, and the vault's follow-up steps just add a word to a shared list. The constructor puts
 * those steps into the process-wide wiring and the destructor puts the earlier wiring back. A test
 * drives the vault, then reads the list to see which steps ran, or opens the file on disk apart
 * from the vault state to see what was really sealed.
 */
#pragma once
// A profile folder with its application and vault state, cheap key derivation, a fixed machine id
// and hooks that record the order in which they ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_core/machine_passphrase.hpp"
#include "app_core/vault_files.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "app_core/vault_keys.hpp"
#include "app_core/wiring.hpp"
#include "testing/temp_dir.hpp"
#include "vault/seam.hpp"

namespace app_core_test {

// Score 4, more than 22 characters.
inline const std::string PASS_A = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";
inline const std::string PASS_B = "n4&Yh8!Gf2#Pq7$Xs3@Lk9^Dv6*Mc5%";
inline const std::string MACHINE_ID = "3d1219c7c4c5404aaa1f6d2a48adfda4";
inline const std::string AUTH_FAILED = "config: vault: authentication failed \u2014 wrong passphrase or corrupted vault";

class VaultFixture : public ::testing::Test {
protected:
    // The body runs once the members exist, which matters because the hooks keep `this` and append
    // to `ran`.
    VaultFixture() { use_hooks(recording_hooks()); }
    ~VaultFixture() override { app_core::wiring::install(previous_wiring); }

    // The vault's steps of the process's wiring, until the test ends.
    void use_hooks(app_core::commands::lifecycle::VaultHooks hooks) {
        // Works on a copy of the current wiring, so the parts that are not about the vault stay as
        // they were.
        auto wired = *app_core::wiring::current();
        wired.vault = std::move(hooks);
        auto replaced = app_core::wiring::install(std::make_shared<const app_core::wiring::Wiring>(std::move(wired)));
        // Only the first replaced wiring is kept. A test that calls this a second time would
        // otherwise have the destructor put the recording hooks back instead of the wiring from
        // before the test.
        if (!previous_wiring) previous_wiring = std::move(replaced);
    }

    app_core::commands::lifecycle::VaultHooks recording_hooks() {
        using namespace app_core::commands::lifecycle;
        VaultHooks h;
        h.run_migrations = [this](AppState&, VaultState&) { ran.push_back("migrations"); };
        h.import_older_keys = [this](AppState&, VaultState&) -> Result<> {
            ran.push_back("import");
            return {};
        };
        h.reconcile_mcp = [this](AppState&, VaultState&) -> Result<> {
            ran.push_back("mcp");
            return {};
        };
        h.start_workflow_engine = [this](AppState&, VaultState&) { ran.push_back("workflows"); };
        h.spawn_startup_sweep = [this](AppState&, VaultState&) { ran.push_back("sweep"); };
        return h;
    }

    std::filesystem::path profile() const { return app.profile_dir(); }
    std::filesystem::path vault_file() const { return app_core::state::vault_path(profile()); }
    std::filesystem::path kind_file() const { return app_core::state::vault_kind_path(profile()); }
    std::string vault_bytes() const { return testing_support::read_file(vault_file()); }
    // The plaintext of keys.vault.json opened with a passphrase.
    std::string opened_with(std::string_view passphrase) const {
        // Reads from disk, not from the vault state. A failure comes back as its message in angle
        // brackets, so a comparison with expected JSON fails and shows the reason.
        auto env = app_core::state::read_envelope(profile());
        if (!env) return "<" + env.error().message() + ">";
        auto plain = vault::open(*env, passphrase);
        return plain ? std::string(plain->view()) : "<" + plain.error().message() + ">";
    }
    std::string machine_passphrase() const { return std::string(app_core::migrate_v3::DEFAULT_MACHINE_PASSPHRASE_PREFIX) + MACHINE_ID; }

    // The order of these members matters: the folder is built before the state that lives in it
    // and is removed after it.
    testing_support::TempDir dir;
    vault::seam::ScopedSealParams cheap{{64, 1, 1}};
    app_core::migrate_v3::ScopedMachineIdSource machine_id{[] { return MACHINE_ID; }};
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    std::vector<std::string> ran;
    std::shared_ptr<const app_core::wiring::Wiring> previous_wiring;
};

// A provider update with only the given fields set.
inline records::ProviderConfig provider_update(std::optional<std::string> api_key, std::optional<std::string> model = std::nullopt,
                                                       std::optional<std::string> base_url = std::nullopt) {
    // A field left at nullopt is not part of the update, which differs from an empty string: that
    // is a value and overwrites.
    records::ProviderConfig c;
    c.api_key = std::move(api_key);
    c.model = std::move(model);
    c.base_url = std::move(base_url);
    return c;
}

inline const std::string EMPTY_KEYS =
    R"({"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],"mcp_token":null})";

}  // namespace app_core_test
