/*
 * Exercises the vault's life from creation through unlocking, re-keying and saving to reset, by
 * calling the lifecycle functions directly. Most cases look at three things that must agree: the
 * state in memory, the sealed file and the kind file beside it. A second `VaultState` on the same
 * profile stands for a new process, since it knows only what the files say. Later cases inject
 * write faults, a competing creation, a very long profile path and parallel changes, to show that
 * the files keep matching each other and no keys are lost.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_core/provider_credentials.hpp"
#include "support/log_capture.hpp"
#include "support/vault_fixture.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace {

using namespace app_core::commands::lifecycle;
using app_core_test::AUTH_FAILED;
using app_core_test::EMPTY_KEYS;
using app_core_test::PASS_A;
using app_core_test::PASS_B;
using records::ProviderKind;

// Turns a result of any value type into one text, so a single comparison covers success and
// failure and prints the message when it differs.
template <class T>
std::string outcome(const Result<T>& r) {
    return r ? std::string("ok") : r.error().message();
}

class Lifecycle : public app_core_test::VaultFixture {};

TEST_F(Lifecycle, InitCreatesAnUnlockedEmptyVaultWithoutAKindFile) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    EXPECT_TRUE(vault.is_unlocked());
    // Opened from the file with the passphrase, which proves what was sealed and not just what is
    // held in memory.
    EXPECT_EQ(opened_with(PASS_A), EMPTY_KEYS);
    // A new passphrase vault writes no kind file; the missing file is itself read as "passphrase"
    // on the next line.
    EXPECT_FALSE(std::filesystem::exists(kind_file()));
    EXPECT_EQ(read_vault_kind(app), "passphrase");
    // The existence check comes before the policy.
    EXPECT_EQ(outcome(init_vault(app, vault, "weak")), "config: vault already exists");
}

TEST_F(Lifecycle, RefusedPassphraseWritesNothing) {
    // The empty passphrase gets a score but no explanation, so the message ends right after the
    // colon and space.
    EXPECT_EQ(outcome(init_vault(app, vault, "")), "config: vault: passphrase too weak (score 0/4): ");
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    EXPECT_FALSE(vault.is_unlocked());
}

TEST_F(Lifecycle, MachineModeNeedsAMachineIdBeforeAnythingElse) {
    // With a vault in place both refusals would apply, so the message shows which check comes
    // first.
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    {
        // Stands in for the fixture's machine id until the block ends.
        app_core::migrate_v3::ScopedMachineIdSource none([] { return std::string(); });
        EXPECT_EQ(outcome(init_vault_machine_mode(app, vault)), "config: machine ID unavailable; cannot init machine-mode vault");
    }
    EXPECT_EQ(outcome(init_vault_machine_mode(app, vault)), "config: vault already exists");
    // Neither refused call may leave a kind file next to the passphrase vault.
    EXPECT_FALSE(std::filesystem::exists(kind_file()));
}

TEST_F(Lifecycle, MachineModeVaultOpensWithTheMachinePassphrase) {
    ASSERT_EQ(outcome(init_vault_machine_mode(app, vault)), "ok");
    EXPECT_EQ(testing_support::read_file(kind_file()), "machine\n");
    EXPECT_EQ(opened_with(machine_passphrase()), EMPTY_KEYS);
    EXPECT_TRUE(vault.is_unlocked());
}

TEST_F(Lifecycle, UnlockFailuresLeaveTheStateAsItWas) {
    EXPECT_EQ(outcome(unlock_vault(app, vault, PASS_A)), "config: vault does not exist; create one in Welcome");
    // A folder with the vault's name gets the same answer as no vault. It is removed again so that
    // the init below can create the file.
    std::filesystem::create_directories(vault_file());
    EXPECT_EQ(outcome(unlock_vault(app, vault, PASS_A)), "config: vault does not exist; create one in Welcome");
    std::filesystem::remove(vault_file());

    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    ASSERT_EQ(outcome(set_provider(app, vault, ProviderKind::openai, app_core_test::provider_update("sk-held"))), "ok");
    // A wrong passphrase on an open vault is an error but does not lock it: the keys held before
    // are still there, as the stored provider key shows.
    EXPECT_EQ(outcome(unlock_vault(app, vault, PASS_B)), AUTH_FAILED);
    EXPECT_TRUE(vault.is_unlocked());
    EXPECT_TRUE(list_providers(vault)->front().has_key);
    // Neither the direct calls to init and `set_provider` nor the failed unlocks ran a follow-up
    // step.
    EXPECT_TRUE(ran.empty());

    lock_vault(vault);
    EXPECT_FALSE(vault.is_unlocked());
    ASSERT_EQ(outcome(unlock_vault(app, vault, PASS_A)), "ok");
    // The lifecycle function itself runs just the migrations; the unlock command adds the import,
    // the mcp start and the sweep.
    EXPECT_EQ(ran, (std::vector<std::string>{"migrations"}));
    EXPECT_EQ(list_providers(vault)->front().name, "openai");
}

TEST_F(Lifecycle, APlaintextThatIsNoKeyRecordIsAPayloadError) {
    // Properly sealed, so the passphrase is accepted and only the reading of the plaintext fails.
    // That text is 20 characters long, and the missing field is noticed at its closing brace,
    // hence column 20.
    auto env = vault::seal(R"({"schema_version":4})", PASS_A).value();
    std::filesystem::create_directories(profile());
    ASSERT_TRUE(app_core::state::write_envelope(profile(), env));
    EXPECT_EQ(outcome(unlock_vault(app, vault, PASS_A)), "config: vault payload: missing field `providers` at line 1 column 20");
    EXPECT_FALSE(vault.is_unlocked());
}

TEST_F(Lifecycle, LockAndResetSucceedWithoutAVault) {
    // Both calls are repeatable: with nothing to lock or delete they still succeed.
    lock_vault(vault);
    EXPECT_EQ(outcome(reset_vault(app, vault)), "ok");
}

TEST_F(Lifecycle, ResetRemovesVaultMarkerAndKind) {
    ASSERT_EQ(outcome(init_vault_machine_mode(app, vault)), "ok");
    // The recording migration hook writes no marker, so one is placed here by hand for the reset
    // to remove.
    dir.write("profile/.migrated_v3", "");
    ASSERT_EQ(outcome(reset_vault(app, vault)), "ok");
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    EXPECT_FALSE(std::filesystem::exists(profile() / ".migrated_v3"));
    EXPECT_FALSE(std::filesystem::exists(kind_file()));

    // A passphrase vault made after the reset is not mistaken for a machine-mode one at start-up.
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    EXPECT_EQ(read_vault_kind(app), "passphrase");
    // Has nothing in memory, so auto-unlock must decide from the files alone. A kind file left
    // over from before the reset would make it try the machine passphrase on this vault.
    app_core::state::VaultState next_process;
    EXPECT_EQ(outcome(auto_unlock(app, next_process)), "ok");
    // For a passphrase vault, auto-unlock does nothing and reports success, so "ok" does not mean
    // that the vault is open.
    EXPECT_FALSE(next_process.is_unlocked());
}

TEST_F(Lifecycle, SwitchModeChecksTheLockFirstAndRekeys) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    lock_vault(vault);
    EXPECT_EQ(outcome(switch_vault_mode(app, vault, std::nullopt)), "vault is locked");
    // The blank passphrase would be refused as well, but the lock is checked first and gives the
    // message.
    EXPECT_EQ(outcome(switch_vault_mode(app, vault, "   ")), "vault is locked");
    ASSERT_EQ(outcome(unlock_vault(app, vault, PASS_A)), "ok");

    EXPECT_EQ(outcome(switch_vault_mode(app, vault, " \t ")), "config: new passphrase must not be empty");
    // No passphrase asks for machine mode; a text asks for passphrase mode under that text.
    EXPECT_EQ(switch_vault_mode(app, vault, std::nullopt).value(), "machine");
    EXPECT_EQ(testing_support::read_file(kind_file()), "machine\n");
    EXPECT_EQ(opened_with(machine_passphrase()), EMPTY_KEYS);

    // Blanks are trimmed just to judge whether anything is left. The passphrase is used with its
    // spaces, and the vault opens with the padded form.
    const std::string padded = " " + PASS_B + " ";
    EXPECT_EQ(switch_vault_mode(app, vault, padded).value(), "passphrase");
    // After a switch the kind is written out, whereas a fresh passphrase vault has no kind file.
    EXPECT_EQ(testing_support::read_file(kind_file()), "passphrase\n");
    EXPECT_EQ(opened_with(padded), EMPTY_KEYS);
    // The held passphrase follows the file: a persist seals under it.
    ASSERT_EQ(outcome(persist_vault(app, vault)), "ok");
    EXPECT_EQ(opened_with(padded), EMPTY_KEYS);
}

TEST_F(Lifecycle, ChangePassphraseRules) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    EXPECT_EQ(outcome(change_vault_passphrase(app, vault, PASS_A, "")), "config: new passphrase must not be empty");
    // Five blanks are not empty here: they go on to the strength policy and fail there, whereas a
    // mode switch refuses blanks as empty.
    EXPECT_TRUE(outcome(change_vault_passphrase(app, vault, PASS_A, "     ")).starts_with("config: vault: passphrase too weak"));
    EXPECT_EQ(outcome(change_vault_passphrase(app, vault, PASS_B, PASS_B)), "config: wrong current passphrase");

    // On a locked vault the file's own content is re-sealed and the vault stays locked.
    ASSERT_EQ(outcome(set_provider(app, vault, ProviderKind::groq, app_core_test::provider_update("gsk"))), "ok");
    // Includes the provider just set, so the comparison below shows that its entry survived the
    // re-seal.
    const std::string before = opened_with(PASS_A);
    lock_vault(vault);
    ASSERT_EQ(outcome(change_vault_passphrase(app, vault, PASS_A, PASS_B)), "ok");
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_EQ(opened_with(PASS_B), before);
    EXPECT_FALSE(std::filesystem::exists(kind_file()));
}

TEST_F(Lifecycle, ChangeOfAnUnopenableFileIsAWrongCurrentPassphrase) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    auto env = app_core::state::read_envelope(profile()).value();
    // The passphrase given below is right and just the version is changed. Whatever keeps the file
    // from opening is reported as a wrong current passphrase, so that message does not always
    // point at the passphrase.
    env.schema_version = 2;
    ASSERT_TRUE(app_core::state::write_envelope(profile(), env));
    EXPECT_EQ(outcome(change_vault_passphrase(app, vault, PASS_A, PASS_B)), "config: wrong current passphrase");
}

TEST_F(Lifecycle, PersistNeedsKeysAndAPassphraseAndDrawsFreshSalts) {
    EXPECT_EQ(outcome(persist_vault(app, vault)), "vault is locked");
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    ASSERT_EQ(outcome(persist_vault(app, vault)), "ok");
    const auto first = app_core::state::read_envelope(profile()).value();
    ASSERT_EQ(outcome(persist_vault(app, vault)), "ok");
    const auto second = app_core::state::read_envelope(profile()).value();
    // The same keys under the same passphrase still get a new salt and nonce on each save, so two
    // saved files cannot be compared by their bytes to see whether the keys changed.
    EXPECT_NE(first.salt_b64, second.salt_b64);
    EXPECT_NE(first.nonce_b64, second.nonce_b64);
    EXPECT_EQ(opened_with(PASS_A), EMPTY_KEYS);

    // The keys stay held while the passphrase is gone. That is a different error from a locked
    // vault, and the file must not be touched.
    vault.clear_passphrase();
    const auto bytes = vault_bytes();
    EXPECT_EQ(outcome(persist_vault(app, vault)), "config: vault passphrase not available");
    EXPECT_EQ(vault_bytes(), bytes);
}

TEST_F(Lifecycle, HeldPassphraseThatFailsThePolicyKeepsTheOldFile) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    const auto bytes = vault_bytes();
    // Stored directly, past the checks of init and change. Saving applies the policy once more and
    // refuses before the old file is replaced.
    vault.store_passphrase(vault::Secret("short"));
    EXPECT_TRUE(outcome(persist_vault(app, vault)).starts_with("config: vault: passphrase too weak"));
    EXPECT_EQ(vault_bytes(), bytes);
}

TEST_F(Lifecycle, AutoUnlockInANewProcessDependsOnTheMachineId) {
    ASSERT_EQ(outcome(init_vault_machine_mode(app, vault)), "ok");
    ASSERT_EQ(outcome(set_provider(app, vault, ProviderKind::anthropic, app_core_test::provider_update("sk-ant"))), "ok");
    // Drops what the calls above recorded, so the list below belongs to the start-up alone.
    ran.clear();
    {
        app_core::state::VaultState same_machine;
        app_core_test::LogCapture logs;
        derive_auto_unlock_key_ahead(app);  // as the program does while its shell is built
        start_up(app, same_machine);
        EXPECT_TRUE(same_machine.is_unlocked());
        // Start-up runs the migrations as part of the unlock and then the remaining steps in this
        // order. The import of older keys is not among them.
        EXPECT_EQ(ran, (std::vector<std::string>{"migrations", "mcp", "workflows", "sweep"}));
        EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO tamsu_app vault: auto-unlocked (machine mode)"}));
    }
    ran.clear();
    {
        // A key derived ahead for this machine's passphrase opens nothing under another's.
        derive_auto_unlock_key_ahead(app);
        // Installed after the key was derived, so start-up meets a ready key that belongs to a
        // different machine id.
        app_core::migrate_v3::ScopedMachineIdSource other([] { return std::string("ffffffffffffffffffffffffffffffff"); });
        app_core::state::VaultState other_machine;
        app_core_test::LogCapture logs;
        start_up(app, other_machine);
        EXPECT_FALSE(other_machine.is_unlocked());
        // With the vault still locked, the mcp and workflow steps run anyway, while the migrations
        // and the sweep, which went with an unlocked vault above, are left out.
        EXPECT_EQ(ran, (std::vector<std::string>{"mcp", "workflows"}));
        ASSERT_FALSE(logs.lines().empty());
        EXPECT_EQ(logs.lines().front(), "WARN tamsu_app vault: machine-mode auto-unlock failed: " + AUTH_FAILED);
        // Still openable by the command with the machine passphrase of its own machine.
        EXPECT_EQ(outcome(unlock_vault(app, other_machine, machine_passphrase())), "ok");
    }
}

TEST_F(Lifecycle, AFailedStartUpReconcileIsLoggedAndStartUpGoesOn) {
    auto hooks = recording_hooks();
    // This replacement fails and records nothing, so "mcp" is absent from the list below although
    // the step was called. There is no vault either, which rules out the migrations and the sweep.
    hooks.reconcile_mcp = [](AppState&, VaultState&) -> Result<> { return std::unexpected(app_core::error::AppError::io("mcp: bind 127.0.0.1:1: Permission denied")); };
    use_hooks(hooks);
    app_core_test::LogCapture logs;
    start_up(app, vault);
    EXPECT_EQ(ran, (std::vector<std::string>{"workflows"}));
    EXPECT_TRUE(logs.contains("WARN tamsu_app mcp: startup: io: mcp: bind 127.0.0.1:1: Permission denied"));
}

TEST_F(Lifecycle, MachinePassphraseStartsWithThisMachinesPrefixSetting) {
    auto save_prefix = [&](nlohmann::json prefix) {
        // The lock is held from loading to saving, so another change of the settings cannot come
        // in between and be overwritten by this older copy.
        auto lock = app.lock_settings();
        auto settings = app_core::settings::load_machine_settings(app.settings_path(), app.machine());
        settings.extra["machine_passphrase_prefix"] = std::move(prefix);
        auto saved = app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine());
        return saved ? std::string("ok") : saved.error().message();
    };
    std::filesystem::create_directories(profile());
    ASSERT_EQ(save_prefix("own-prefix-of-17:"), "ok");
    ASSERT_EQ(outcome(init_vault_machine_mode(app, vault)), "ok");
    // The sealing passphrase is the configured prefix followed by the machine id; the one with the
    // default prefix must fail.
    EXPECT_EQ(opened_with("own-prefix-of-17:" + app_core_test::MACHINE_ID), EMPTY_KEYS);
    EXPECT_NE(opened_with(machine_passphrase()), EMPTY_KEYS);

    app_core::state::VaultState next_process;
    // A new state finds the prefix in the saved settings and derives the same passphrase from it.
    EXPECT_EQ(outcome(auto_unlock(app, next_process)), "ok");
    EXPECT_TRUE(next_process.is_unlocked());

    // Back at the default, this machine's passphrase no longer opens the vault sealed under the other text.
    // A null (or any value that is no text) stands for the default and breaks no other setting.
    for (nlohmann::json prefix : {nlohmann::json(app_core::migrate_v3::DEFAULT_MACHINE_PASSPHRASE_PREFIX), nlohmann::json()}) {
        SCOPED_TRACE(prefix.dump());
        ASSERT_EQ(save_prefix(prefix), "ok");
        // A new state in each round, so an earlier unlock cannot hide a failing one.
        app_core::state::VaultState after_change;
        EXPECT_EQ(outcome(auto_unlock(app, after_change)), AUTH_FAILED);
        EXPECT_FALSE(after_change.is_unlocked());
        // The stored value stays as written: a null is read as the default but not replaced by it.
        EXPECT_EQ(app.load_machine_settings().extra.at("machine_passphrase_prefix"), prefix);
    }
}

// settings.json is the settings page's; a prefix placed in this machine's entry there is not taken, and it
// does not travel into the own file when that is first written.
TEST_F(Lifecycle, APassphrasePrefixInSettingsJsonIsIgnored) {
    std::filesystem::create_directories(profile());
    ASSERT_TRUE(syncsafe::write_atomic(app.settings_path(), R"({"machines":{")" + app.machine().name +
                                                                R"(":{"machine_passphrase_prefix":"page-prefix-of-17:"}}})"));
    EXPECT_EQ(app.machine_passphrase_prefix(), app_core::migrate_v3::DEFAULT_MACHINE_PASSPHRASE_PREFIX);
    {
        auto lock = app.lock_settings();
        auto settings = app_core::settings::load_machine_settings(app.settings_path(), app.machine());
        // Loading leaves the prefix out, so the save below cannot carry it into the machine's own
        // file.
        EXPECT_FALSE(settings.extra.contains("machine_passphrase_prefix"));
        ASSERT_TRUE(app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()));
    }
    // Asked again because the machine's own file now exists and is the place the prefix is read
    // from.
    EXPECT_EQ(app.machine_passphrase_prefix(), app_core::migrate_v3::DEFAULT_MACHINE_PASSPHRASE_PREFIX);
}

TEST_F(Lifecycle, AutoUnlockWithAMachineKindButNoVaultReportsIt) {
    // The kind promises a machine vault that is not there. Auto-unlock tries it and passes the
    // error on instead of treating it as nothing to do.
    ASSERT_TRUE(app_core::state::write_vault_kind(profile(), "machine"));
    EXPECT_EQ(outcome(auto_unlock(app, vault)), "config: vault does not exist; create one in Welcome");
    // The comparison is exact: with a capital letter this is not machine mode, so no unlock is
    // attempted and the call succeeds.
    ASSERT_TRUE(app_core::state::write_vault_kind(profile(), "Machine"));
    EXPECT_EQ(outcome(auto_unlock(app, vault)), "ok");
}

// A fault in the second of the two writes must not leave the vault and its kind disagreeing.
class KindConsistency : public Lifecycle {
protected:
    // Files are written under a ".tmp" name and then renamed, so the hook matches that name. EIO
    // makes the step fail and 0 lets it go on. The name is captured by value because the hook
    // outlives this call.
    static syncsafe::seam::FaultHook fail_writes_of(std::string name) {
        return [name](syncsafe::seam::Step step, const std::filesystem::path& p) {
            return step == syncsafe::seam::Step::Write && p.filename() == name + ".tmp" ? EIO : 0;
        };
    }
};

TEST_F(KindConsistency, FailedVaultWriteTowardsMachineModePutsTheKindBack) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    const auto bytes = vault_bytes();
    {
        // In this direction the kind is written first and the vault second, so the fault strikes
        // when the kind already says "machine".
        syncsafe::seam::Scoped fault(fail_writes_of("keys.vault.json"));
        EXPECT_TRUE(outcome(switch_vault_mode(app, vault, std::nullopt)).starts_with("io: "));
    }
    // There was no kind file before the switch, so putting it back means removing it.
    EXPECT_FALSE(std::filesystem::exists(kind_file()));
    EXPECT_EQ(vault_bytes(), bytes);
    // Saving still works under the old passphrase, which shows that the held one was not switched
    // either.
    ASSERT_EQ(outcome(persist_vault(app, vault)), "ok");
    EXPECT_EQ(opened_with(PASS_A), EMPTY_KEYS);
}

TEST_F(KindConsistency, FailedKindWriteTowardsPassphraseModePutsTheVaultBack) {
    ASSERT_EQ(outcome(init_vault_machine_mode(app, vault)), "ok");
    const auto bytes = vault_bytes();
    {
        // The other direction writes the vault first. When the kind then fails, the new vault has
        // to be replaced by the earlier one.
        syncsafe::seam::Scoped fault(fail_writes_of("keys.vault.kind"));
        EXPECT_TRUE(outcome(switch_vault_mode(app, vault, PASS_B)).starts_with("io: "));
    }
    EXPECT_EQ(testing_support::read_file(kind_file()), "machine\n");
    // The same bytes, not just the same keys: a fresh seal would have a new salt.
    EXPECT_EQ(vault_bytes(), bytes);
    EXPECT_EQ(opened_with(machine_passphrase()), EMPTY_KEYS);
}

TEST_F(KindConsistency, FailedMachineInitLeavesNoKindBehind) {
    {
        // The kind is already written when the vault's file fails; left behind, it would make a
        // later start-up look for a machine vault.
        syncsafe::seam::Scoped fault(fail_writes_of("keys.vault.json"));
        EXPECT_TRUE(outcome(init_vault_machine_mode(app, vault)).starts_with("io: "));
    }
    EXPECT_FALSE(std::filesystem::exists(kind_file()));
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    EXPECT_FALSE(vault.is_unlocked());
}

// A vault that appears between the existence check and the creation (another process's init) is
// kept: the new vault's file is created, never renamed over what is there, and its kind goes back.
TEST_F(Lifecycle, AVaultMadeMeanwhileIsNeverReplacedByAnInit) {
    // Both kinds of init go through the same race, since the machine one also has a kind file to
    // take back.
    for (const bool machine : {false, true}) {
        SCOPED_TRACE(machine ? "machine" : "passphrase");
        // The hook acts at the step that would put the finished file in place, well after the
        // existence check has passed. It writes a foreign file there and returns 0, so the init
        // itself has to notice it. The `exists` test keeps a later call from writing the file
        // again.
        syncsafe::seam::Scoped other_process([&](syncsafe::seam::Step step, const std::filesystem::path& path) {
            if (step == syncsafe::seam::Step::Rename && path == vault_file() && !std::filesystem::exists(vault_file()))
                dir.write("profile/keys.vault.json", "the other process's vault");
            return 0;
        });
        EXPECT_EQ(outcome(machine ? init_vault_machine_mode(app, vault) : init_vault(app, vault, PASS_A)), "config: vault already exists");
        EXPECT_EQ(vault_bytes(), "the other process's vault");
        EXPECT_FALSE(std::filesystem::exists(kind_file()));
        // The sealed but unused temporary file must be gone as well.
        EXPECT_FALSE(std::filesystem::exists(vault_file().string() + ".tmp"));
        EXPECT_FALSE(vault.is_unlocked());
        // Clears the way for the second round, whose existence check would otherwise fail before
        // the race.
        std::filesystem::remove(vault_file());
    }
}

// A profile at a path too long for the system's path calls (4,087 characters: the vault's file
// lies past PATH_MAX) finds its vault beneath its own handle, as every other step: the status says
// it exists and a second init, of either kind, keeps its keys.
TEST_F(Lifecycle, AtAProfilePathPastThePathLimitAnExistingVaultIsFoundAndKept) {
    std::filesystem::path profile = dir.path();
    while (profile.string().size() + 201 < 4087) profile /= std::string(200, 'p');
    // Fills the path up to exactly 4087 characters, less one for the separator. From a
    // 20-character base the loop adds 20 names of 200 plus a separator, which makes 4040, and this
    // name gets the remaining 46. The vault's file name and its separator add 16 more, 4103 in
    // all, above the limit of 4096.
    profile /= std::string(4087 - profile.string().size() - 1, 'q');
    ASSERT_EQ(profile.string().size(), 4087u);
    std::filesystem::create_directories(profile);
    {
        AppState deep(profile);
        VaultState held;
        ASSERT_EQ(outcome(init_vault(deep, held, PASS_A)), "ok");
        ASSERT_EQ(outcome(set_provider(deep, held, ProviderKind::openai, app_core_test::provider_update("sk-kept"))), "ok");
        // Read through `syncsafe`, because opening the file by its full path would fail at this
        // length.
        const auto before = syncsafe::read(app_core::state::vault_path(profile));
        ASSERT_TRUE(before) << before.error().message();

        // Locked and without keys, so the existence answers below can come only from the disk.
        VaultState fresh;
        EXPECT_TRUE(vault_status(deep, fresh).vault_exists);
        EXPECT_EQ(outcome(init_vault_machine_mode(deep, fresh)), "config: vault already exists");
        EXPECT_EQ(outcome(init_vault(deep, fresh, PASS_B)), "config: vault already exists");
        // A failed read turns into a text that cannot equal the earlier bytes, so it counts as a
        // difference.
        EXPECT_EQ(syncsafe::read(app_core::state::vault_path(profile)).value_or("<unreadable>"), *before);
        EXPECT_EQ(outcome(unlock_vault(deep, fresh, PASS_A)), "ok");
        // The tree is removed through handles: the temporary folder's own removal works by paths.
        ASSERT_TRUE(syncsafe::remove_dir_all(dir / std::string(200, 'p')));
    }
}

// Changes made from several threads while the vault is re-keyed all reach the file, sealed under
// the passphrase that is held at the end.
TEST_F(Lifecycle, ConcurrentChangesAndRekeyNeverWriteAnOlderCopyLast) {
    ASSERT_EQ(outcome(init_vault(app, vault, PASS_A)), "ok");
    // One provider per thread, so a lost change can be recognised later by its missing name.
    const ProviderKind kinds[] = {ProviderKind::groq, ProviderKind::openai, ProviderKind::anthropic, ProviderKind::lm_studio, ProviderKind::ollama};
    std::vector<std::thread> threads;
    // A save writes the whole key set, not one entry. If a thread saved a copy taken before
    // another's change, and did so last, that provider would vanish from the file.
    for (auto kind : kinds)
        threads.emplace_back([&, kind] { EXPECT_EQ(outcome(set_provider(app, vault, kind, app_core_test::provider_update(std::nullopt, "m"))), "ok"); });
    threads.emplace_back([&] { EXPECT_EQ(switch_vault_mode(app, vault, PASS_B).value(), "passphrase"); });
    // Fails with "wrong current passphrase" when it runs before the switch; either outcome is fine here.
    threads.emplace_back([&] { (void)change_vault_passphrase(app, vault, PASS_B, PASS_A); });
    // All threads must have ended before the passphrase and the file are read, or the two could
    // belong to different moments.
    for (auto& t : threads) t.join();

    // Whichever re-key ran last, the held passphrase opens the file and the file has every change.
    std::string held;
    {
        // The lock is held while the passphrase is read, and the text is copied so that it can be
        // used after the lock is released.
        auto lock = vault.lock_passphrase();
        held = std::string(vault.passphrase_locked()->view());
    }
    const auto plain = opened_with(held);
    // The quotes make the search match a whole JSON name. If the held passphrase did not open the
    // file, `plain` would hold an error message and these checks would fail too.
    for (auto name : {"groq", "openai", "anthropic", "lm_studio", "ollama"}) EXPECT_NE(plain.find(std::string("\"") + name + "\""), std::string::npos) << plain;
}

}  // namespace
