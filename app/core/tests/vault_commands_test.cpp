/*
 * Drives the vault by command name and JSON arguments, the way the interface does, and compares
 * the answers word for word. The fixture's `call` runs a command on one shared vault state, stores
 * the full answer and returns its readable part. The cases cover the sequence of states, the
 * follow-up steps and their failures, the argument checks made ahead of the command's work, and a
 * final search for secrets through the collected answers, log lines and files.
 */
#include <gtest/gtest.h>

#include "app_core/commands/vault/commands.hpp"
#include "support/log_capture.hpp"
#include "support/vault_fixture.hpp"

namespace {

using app_core_test::PASS_A;
using app_core_test::PASS_B;
using nlohmann::json;

class VaultCommands : public app_core_test::VaultFixture {
protected:
    // The answer as the interface would see it: the value, or the error's message (or rejection text).
    std::string call(std::string_view name, const json& args = json::object()) {
        auto r = app_core::commands::vault::run_vault_command(name, app, vault, args);
        // The whole answer is kept, not just the message returned below, so the search for secrets
        // also covers an error's other fields.
        std::string seen = r ? r->dump() : r.error().dump();
        answers.push_back(seen);
        if (r) return seen;
        // Some errors are a bare string, such as rejected arguments; others are an object that
        // carries its text in `message`.
        return r.error().is_string() ? r.error().get<std::string>() : r.error()["message"].get<std::string>();
    }
    std::vector<std::string> answers;
};

// Every command in the order a user meets them, with the state after each step.
TEST_F(VaultCommands, ScriptedWalkThroughEveryState) {
    // The rows share one vault, so each starts from what the row above left behind, and adding or
    // removing one can change later answers. `exists` and `unlocked` describe the state after the
    // command.
    struct Step {
        const char* command;
        json args;
        std::string answer;
        bool exists;
        bool unlocked;
    };
    const std::string auth = "vault: authentication failed \u2014 wrong passphrase or corrupted vault";
    // Some rows rest on less obvious rules. The kind reads "passphrase" even with no vault.
    // Setting a key to empty text keeps the provider listed, with `has_key` false and its model
    // untouched. A wrong passphrase leaves an open vault open, and locking twice is no error. A
    // passphrase change works on a locked vault, while a mode switch does not. A missing and a
    // null `newPassphrase` both ask for machine mode, but blanks are refused. A reset also takes
    // the kind back to "passphrase".
    const Step steps[] = {
        {"vault_status", {}, R"({"vault_exists":false,"unlocked":false})", false, false},
        {"vault_kind", {}, R"("passphrase")", false, false},
        {"unlock_vault", {{"passphrase", PASS_A}}, "config: vault does not exist; create one in Welcome", false, false},
        {"init_vault", {{"passphrase", "short"}}, "config: vault: passphrase too weak (score 0/4): This is a very common password.", false, false},
        {"init_vault", {{"passphrase", PASS_A}}, "null", true, true},
        {"init_vault", {{"passphrase", PASS_A}}, "config: vault already exists", true, true},
        {"list_providers", {}, R"([{"name":"tamsu_gateway","has_key":false,"model":null,"base_url":null}])", true, true},
        {"set_provider", {{"provider", "groq"}, {"config", {{"api_key", "gsk-secret-key-1"}}}}, "null", true, true},
        {"set_provider", {{"provider", "ollama"}, {"config", {{"base_url", "http://127.0.0.1:11434"}}}}, "null", true, true},
        {"set_provider", {{"provider", "openai"}, {"config", {{"api_key", "sk-secret-key-2"}, {"model", ""}}}}, "null", true, true},
        {"set_provider", {{"provider", "openai"}, {"config", {{"api_key", ""}}}}, "null", true, true},
        {"list_providers", {},
         R"([{"name":"groq","has_key":true,"model":null,"base_url":null},{"name":"openai","has_key":false,"model":"","base_url":null},)"
         R"({"name":"ollama","has_key":false,"model":null,"base_url":"http://127.0.0.1:11434"},{"name":"tamsu_gateway","has_key":false,"model":null,"base_url":null}])",
         true, true},
        {"unlock_vault", {{"passphrase", PASS_B}}, "config: " + auth, true, true},
        {"lock_vault", {}, "null", true, false},
        {"lock_vault", {}, "null", true, false},
        {"list_providers", {}, "vault is locked", true, false},
        {"set_provider", {{"provider", "groq"}, {"config", json::object()}}, "vault is locked", true, false},
        {"switch_vault_mode", {}, "vault is locked", true, false},
        {"change_vault_passphrase", {{"oldPassphrase", PASS_B}, {"newPassphrase", PASS_B}}, "config: wrong current passphrase", true, false},
        {"change_vault_passphrase", {{"oldPassphrase", PASS_A}, {"newPassphrase", PASS_B}}, "null", true, false},
        {"unlock_vault", {{"passphrase", PASS_B}}, "null", true, true},
        {"switch_vault_mode", {{"newPassphrase", nullptr}}, R"("machine")", true, true},
        {"vault_kind", {}, R"("machine")", true, true},
        {"switch_vault_mode", {{"newPassphrase", "  "}}, "config: new passphrase must not be empty", true, true},
        {"switch_vault_mode", {{"newPassphrase", PASS_A}}, R"("passphrase")", true, true},
        {"vault_kind", {}, R"("passphrase")", true, true},
        {"reset_vault", {}, "null", false, false},
        {"init_vault_machine_mode", {}, "null", true, true},
        {"vault_kind", {}, R"("machine")", true, true},
        {"reset_vault", {}, "null", false, false},
        {"vault_kind", {}, R"("passphrase")", false, false},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(call(s.command, s.args), s.answer) << s.command << " " << s.args.dump();
        // Read through the lifecycle function and not through a command, so the state is checked
        // after failed commands too and without adding to `answers`.
        auto status = app_core::commands::lifecycle::vault_status(app, vault);
        EXPECT_EQ(status.vault_exists, s.exists) << s.command;
        EXPECT_EQ(status.unlocked, s.unlocked) << s.command;
    }
}

TEST_F(VaultCommands, FollowUpStepsRunInOrderAndTheSweepOnlyFromTheUnlockCommand) {
    EXPECT_EQ(call("init_vault", {{"passphrase", PASS_A}}), "null");
    // Creating a vault runs just the import of older keys; the other steps belong to an unlock.
    EXPECT_EQ(ran, (std::vector<std::string>{"import"}));
    call("lock_vault");
    // Cleared so that the next comparison holds the steps of one command.
    ran.clear();
    EXPECT_EQ(call("unlock_vault", {{"passphrase", PASS_A}}), "null");
    EXPECT_EQ(ran, (std::vector<std::string>{"migrations", "import", "mcp", "sweep"}));
    ran.clear();
    EXPECT_EQ(call("init_vault_machine_mode"), "config: vault already exists");
    // A refused init stops before its follow-up step.
    EXPECT_TRUE(ran.empty());
}

TEST_F(VaultCommands, FailingFollowUpsAreLoggedAndTheUnlockStillSucceeds) {
    auto hooks = recording_hooks();
    // Both steps that can report an error do so here; the other hooks return nothing and keep
    // recording.
    hooks.import_older_keys = [](auto&, auto&) -> app_core::commands::lifecycle::Result<> { return std::unexpected(app_core::error::AppError::io("denied")); };
    hooks.reconcile_mcp = [](auto&, auto&) -> app_core::commands::lifecycle::Result<> { return std::unexpected(app_core::error::AppError::config("port in use")); };
    use_hooks(hooks);
    call("init_vault", {{"passphrase", PASS_A}});
    call("lock_vault");
    // Capturing starts after the init, because that runs the import step too and its log output
    // does not belong in this comparison.
    app_core_test::LogCapture logs(logging::Level::Warn);
    EXPECT_EQ(call("unlock_vault", {{"passphrase", PASS_A}}), "null");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN tamsu_app v3 migration: io: denied", "WARN tamsu_app mcp: post-unlock start: config: port in use"}));
}

TEST_F(VaultCommands, BadArgumentsAreRejectedBeforeTheBody) {
    // There is no vault in this profile, yet none of the expected texts says so: the arguments are
    // checked before a command looks at the vault.
    const std::pair<const char*, json> cases[] = {
        {"init_vault", json::object()},
        {"unlock_vault", {{"passphrase", 5}}},
        {"change_vault_passphrase", {{"oldPassphrase", PASS_A}}},
        {"set_provider", {{"provider", "mistral"}, {"config", json::object()}}},
        {"set_provider", {{"provider", "groq"}, {"config", {{"api_key", 1}}}}},
        {"switch_vault_mode", {{"newPassphrase", true}}},
    };
    // Matched to the cases above by index, so both lists must keep the same order and length.
    const char* expected[] = {
        "invalid args `passphrase` for command `init_vault`: command init_vault missing required key passphrase",
        "invalid args `passphrase` for command `unlock_vault`: invalid type: integer `5`, expected a string",
        "invalid args `newPassphrase` for command `change_vault_passphrase`: command change_vault_passphrase missing required key newPassphrase",
        "invalid args `provider` for command `set_provider`: unknown variant `mistral`",
        "invalid args `config` for command `set_provider`: invalid type: integer `1`, expected a string",
        "invalid args `newPassphrase` for command `switch_vault_mode`: invalid type: boolean `true`, expected a string",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(call(cases[i].first, cases[i].second).starts_with(expected[i])) << answers.back();
    // The first case was an init; its rejection must leave no file.
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

// Passphrases and keys go in through the commands and never come out: not in an answer, not in a
// log line, not in any file of the profile in the clear.
TEST_F(VaultCommands, NoSecretReachesALogAnAnswerOrAFile) {
    // The most detailed level, so that debug output is searched as well.
    app_core_test::LogCapture logs(logging::Level::Trace);
    const std::string api_key = "sk-live-7f3a9c1e5b2d4086";
    const std::string bearer = "hook-bearer-55e1c0ffee";
    // The sequence mixes successes with refusals, since error texts are a likely place for an
    // argument to be repeated: a second init, a wrong passphrase, a wrong old passphrase and one
    // that is too weak.
    call("init_vault", {{"passphrase", PASS_A}});
    call("init_vault", {{"passphrase", PASS_A}});
    call("unlock_vault", {{"passphrase", PASS_B}});
    call("set_provider", {{"provider", "openai"}, {"config", {{"api_key", api_key}}}});
    // Put straight into the held keys, as no command in this sequence sets it. The listing,
    // re-keying and locking below then run with it in memory.
    vault.with_keys([&](app_core::state::DecryptedKeys& k) { k.mcp_token = bearer; });
    call("list_providers");
    call("change_vault_passphrase", {{"oldPassphrase", PASS_B}, {"newPassphrase", PASS_B}});
    call("change_vault_passphrase", {{"oldPassphrase", PASS_A}, {"newPassphrase", PASS_B}});
    call("switch_vault_mode", {{"newPassphrase", "weak"}});
    call("switch_vault_mode");
    call("lock_vault");
    // The vault is in machine mode by now, so this passphrase is refused and the machine
    // passphrase on the next line opens it.
    call("unlock_vault", {{"passphrase", PASS_A}});
    call("unlock_vault", {{"passphrase", machine_passphrase()}});
    call("list_providers");

    std::vector<std::string> seen = answers;
    const auto log_lines = logs.lines();
    seen.insert(seen.end(), log_lines.begin(), log_lines.end());
    // The walk comes after the last command and takes in whatever files the profile then holds,
    // not just the vault.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile()))
        if (entry.is_regular_file()) seen.push_back(testing_support::read_file(entry.path()));
    // Without a single captured line the search through the log would pass without having looked
    // at anything.
    ASSERT_GT(logs.lines().size(), 0u);
    // The machine id is searched for by itself too, which finds it even where it appears without
    // the prefix.
    for (const std::string& secret : {PASS_A, PASS_B, api_key, bearer, app_core_test::MACHINE_ID, machine_passphrase()})
        for (const auto& text : seen) EXPECT_EQ(text.find(secret), std::string::npos) << "secret in: " << text;
}

}  // namespace
