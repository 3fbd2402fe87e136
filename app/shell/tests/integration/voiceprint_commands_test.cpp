// The voiceprint commands as a page calls them: the vault-backed three refuse a locked vault while
// detaching a voice still works on the session alone, the rename's e-mail forms, the list's counts,
// and a diarization that fails leaving no event.
#include <gtest/gtest.h>

#include "app_core/vault_lifecycle.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;


// One app runs a script of commands in order, so a row depends on those above it: the second list
// shows the two renames before it, and the rows after lock_vault meet a locked vault. Moving a row
// changes what later rows should expect.
TEST(VoiceprintCommandTable, EdgeRows) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    // The entries go in through the vault's change-and-persist path, not only into memory, because
    // the test later locks the vault, unlocks it and reads them back. The empty Result reports
    // success.
    ASSERT_TRUE(app_core::commands::lifecycle::change_and_persist_vault(*s.state, *s.vault, [](app_core::state::DecryptedKeys& keys) {
        keys.voiceprints.push_back({"v-empty", "Nobody", std::nullopt, {}, {}, 10, {}, std::nullopt});
        // Gives the counts something to show: three floats to a vector appear as vector_dim 3, the
        // ids s1 and s2 as session_count 2, and the single vector plus the one in the nested list
        // make two, matching sample_count 2. The entry above has none of these and lists zeros.
        keys.voiceprints.push_back({"v-two", "Ann", "ann@x.test", {0.1f, 0.2f, 0.3f}, {{0.3f, 0.2f, 0.1f}}, 20, {"s1", "s2"}, std::nullopt});
        return app_core::commands::lifecycle::Result<>{};
    }));
    app_core_test::make_session(s.profile(), "S", 1, 1);

    struct Row {
        std::string name, args, expect;
    };
    const std::vector<Row> rows{
        {"list_voiceprints", "{}",
         R"([{"id":"v-empty","display_name":"Nobody","email":null,"created_at_unix_seconds":10,"session_count":0,"vector_dim":0,"sample_count":0},)"
         R"({"id":"v-two","display_name":"Ann","email":"ann@x.test","created_at_unix_seconds":20,"session_count":2,"vector_dim":3,"sample_count":2}])"},
        // The e-mail: left out, null and blanks all store none; a value is only trimmed.
        {"rename_voiceprint", R"({"req":{"id":"v-two","display_name":" Anna "}})", "null"},
        {"rename_voiceprint", R"({"req":{"id":"v-empty","display_name":"B","email":" not-an-address "}})", "null"},
        {"list_voiceprints", "{}",
         R"([{"id":"v-empty","display_name":"B","email":"not-an-address","created_at_unix_seconds":10,"session_count":0,"vector_dim":0,"sample_count":0},)"
         R"({"id":"v-two","display_name":"Anna","email":null,"created_at_unix_seconds":20,"session_count":2,"vector_dim":3,"sample_count":2}])"},
        {"rename_voiceprint", R"({"req":{"id":"v-empty","display_name":"B","email":null}})", "null"},
        {"rename_voiceprint", R"({"req":{"id":"v-two","display_name":"Anna","email":"   "}})", "null"},
        {"rename_voiceprint", R"({"req":{"id":"v-two","display_name":"  "}})", "Config: config: display name is required"},
        {"rename_voiceprint", R"({"req":{"id":"zz","display_name":"X"}})", "Config: config: no voiceprint zz"},
        {"rename_voiceprint", R"({"req":{"id":"v-two"}})",
         "arg: invalid args `req` for command `rename_voiceprint`: missing field `display_name`"},
        {"delete_voiceprint", R"({"id":"zz"})", "Config: config: no voiceprint zz"},
        {"delete_voiceprint", R"({"id":"v-empty"})", "null"},
        {"diarize_session", R"({"sessionId":"S","track":"left"})",
         "arg: invalid args `track` for command `diarize_session`: unknown variant `left`, expected one of `others`, `mic`, `both`"},
        {"lock_vault", "{}", "null"},
        {"list_voiceprints", "{}", "VaultLocked: vault is locked"},
        {"rename_voiceprint", R"({"req":{"id":"v-two","display_name":"X"}})", "VaultLocked: vault is locked"},
        {"delete_voiceprint", R"({"id":"v-two"})", "VaultLocked: vault is locked"},
        // Only the session is touched: a cluster without a voice link is no error either.
        {"detach_speaker_voiceprint", R"({"sessionId":"S","clusterId":3})", "null"},
        {"detach_speaker_voiceprint", R"({"sessionId":"S","clusterId":-1})",
         "arg: invalid args `clusterId` for command `detach_speaker_voiceprint`: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(s.run(r.name, r.args)), r.expect) << r.name << " " << r.args;
    // Exactly one event for the whole table, from the detach that answered null. The renames, the
    // delete and the refused calls announce nothing here.
    EXPECT_EQ(s.payloads_of("library:changed"), (std::vector<std::string>{R"({"kind":"updated","session_id":"S"})"}));

    // The locked rows must have changed nothing: v-two is still called Anna, not X, and was not
    // deleted. The earlier rename, the blank e-mail stored as none and the removal of v-empty must
    // have outlived the lock.
    ASSERT_EQ(s.run("unlock_vault", std::string(PASSPHRASE)), "null");
    EXPECT_EQ(outcome(s.run("list_voiceprints")),
              R"([{"id":"v-two","display_name":"Anna","email":null,"created_at_unix_seconds":20,"session_count":2,"vector_dim":3,"sample_count":2}])");
}

TEST(VoiceprintCommandTable, AFailedDiarizationSendsNoEvent) {
    ShellApp s;
    // Opens a vault first so that a locked one cannot be the reason the command fails.
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    const auto answer = outcome(s.run("diarize_session", R"({"sessionId":"absent","track":"mic"})"));
    EXPECT_FALSE(answer.starts_with("{")) << answer;
    // An argument error would also be an answer that is no object, and the diarization would then
    // never have been tried. Ruling it out shows that the command got past reading its arguments.
    EXPECT_FALSE(answer.starts_with("arg: ")) << answer;
    EXPECT_TRUE(s.payloads_of("library:changed").empty());
}

}  // namespace
