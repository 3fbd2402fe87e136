// The five integration commands as a page calls them, against a real receiver on 127.0.0.1: the
// refusals, a destination created, kept and pushed to, the history's pages, a locked vault, and no
// stored secret in any answer, event or log line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app_core/paths.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/history_lines.hpp"
#include "records/manifest_store.hpp"
#include "support/shell_app.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;

// Both secrets are distinctive strings, so finding one in an answer, event, log line or file can
// only mean that the stored value got there.
const std::string TOKEN = "tok-7f3a-secret-bearer";
const std::string HEADER_VALUE = "hdr-91c2-secret-value";
const std::string URL_RULE = "webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)";

// Wraps member text as the `req` argument without any escaping, so the callers pass finished JSON
// members.
std::string upsert(std::string fields) { return R"({"req":{)" + fields + "}}"; }
// `auth` is raw JSON and `id_member` carries its own trailing comma, as it goes right before the
// name: "id":"nope", gives {"req":{"id":"nope","name":"Team hook",...}}. Left empty, the request
// has no id and creates a destination instead of changing one.
std::string destination(const std::string& url, const std::string& auth, const std::string& id_member = "", const std::string& name = "Team hook") {
    return upsert(id_member + R"("name":")" + name + R"(","enabled":true,"webhook_url":")" + url + R"(","auth":)" + auth +
                  R"(,"payloads":{"summary":true,"notes":true,"transcript":false})");
}

// A session folder with a manifest and notes, as the library keeps it.
void add_session(const fs::path& profile, const std::string& id) {
    records::SessionManifest m;
    m.session_id = id;
    m.created_at_unix_seconds = 1'760'000'000;
    m.title = "Weekly sync";
    m.meeting_id = "meet-" + id;
    const auto folder = app_core::paths::session_dir(profile, id);
    fs::create_directories(folder);
    // A failed ASSERT returns from this helper alone; the case that called it runs on.
    ASSERT_TRUE(records::save_manifest(folder, m));
    // The temporary stream is flushed and closed at the end of this statement, so the notes are on
    // disk before a push reads them.
    std::ofstream(folder / "notes.md") << "Decisions: ship it.\n";
}

// Each case has a fresh profile with an unlocked vault, and a local receiver that answers 200 on
// /hook. Cases that need another reply add their own path to the receiver.
class IntegrationCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A new vault is left unlocked, which the destination commands need. This goes through
        // s.run directly, so it is not among the collected answers.
        ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
        receiver.on("POST", "/hook", {testing_support::status_reply(200)});
    }
    // Every answer a case saw, so that the secrets can be looked for in all of them.
    std::string run(const std::string& name, const std::string& args = "{}") {
        std::string answer = s.run(name, args);
        answers += answer + "\n";
        return answer;
    }
    // The log is passed in because the case must open it before its first command; lines logged
    // earlier would be missing from the search. Call this last, since it looks at what has been
    // gathered so far.
    void expect_no_secret_anywhere(const testing_support::LogLines& log) const {
        std::string seen = answers;
        for (const auto& [e, p] : s.events()) seen += e + " " + p + "\n";
        for (const auto& l : log.lines()) seen += l + "\n";
        // Answers, events and log lines were joined into one text, so a single search for each
        // secret covers all three.
        for (const auto& secret : {TOKEN, HEADER_VALUE}) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
        // The vault's sealed file holds them, never the profile's plain files.
        for (const auto& f : fs::recursive_directory_iterator(s.profile())) {
            if (!f.is_regular_file() || f.path().filename() == "keys.vault.json") continue;
            const std::string bytes = testing_support::read_file(f.path());
            for (const auto& secret : {TOKEN, HEADER_VALUE}) EXPECT_EQ(bytes.find(secret), std::string::npos) << f.path();
        }
    }

    ShellApp s;
    testing_support::FakeProvider receiver;
    std::string answers;
};

TEST_F(IntegrationCommands, ArgumentsAndRefusals) {
    const std::string hook = receiver.base_url() + "/hook";
    const std::string bearer = R"({"type":"bearer","token":")" + TOKEN + R"("})";
    const struct {
        std::string name, args, expect;
    } rows[] = {
        {"list_integrations", "{}", "[]"},
        {"integration_history", R"({"limit":0,"skip":0})", "[]"},
        {"integration_history", R"({"limit":10})",
         "arg: invalid args `skip` for command `integration_history`: command integration_history missing required key skip"},
        {"integration_history", R"({"skip":0})",
         "arg: invalid args `limit` for command `integration_history`: command integration_history missing required key limit"},
        {"upsert_integration", "{}", "arg: invalid args `req` for command `upsert_integration`: command upsert_integration missing required key req"},
        {"upsert_integration", upsert(R"("name":"N","enabled":true,"webhook_url":"https://x.test/h","payloads":{"summary":true,"notes":true,"transcript":true})"),
         "arg: invalid args `req` for command `upsert_integration`: missing field `auth`"},
        {"upsert_integration", destination(hook, bearer, "", "   "), "Config: config: destination name is empty"},
        {"upsert_integration", destination("  ", bearer), "Config: config: webhook URL is empty"},
        {"upsert_integration", destination("http://example.test/hook", bearer), "Config: config: " + URL_RULE},
        {"upsert_integration", destination(hook, R"({"type":"bearer","token":"  "})"), "Config: config: bearer token is empty"},
        {"upsert_integration", destination(hook, R"({"type":"header","name":"","value":"v"})"), "Config: config: auth header name is empty"},
        {"upsert_integration", destination(hook, bearer, R"("id":"nope",)"), "Config: config: no such destination: nope"},
        {"delete_integration", "{}", "arg: invalid args `id` for command `delete_integration`: command delete_integration missing required key id"},
        {"delete_integration", R"({"id":"X"})", "Config: config: no such destination: X"},
        {"integration_push", R"({"integrationId":"X"})",
         "arg: invalid args `sessionId` for command `integration_push`: command integration_push missing required key sessionId"},
        {"integration_push", R"({"sessionId":"S"})",
         "arg: invalid args `integrationId` for command `integration_push`: command integration_push missing required key integrationId"},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(run(r.name, r.args)), r.expect) << r.name << " " << r.args;
    // No refused request may leave a destination behind or reach the receiver.
    EXPECT_EQ(run("list_integrations"), "[]");
    EXPECT_EQ(receiver.request_count(), 0u);
}

TEST_F(IntegrationCommands, ADestinationIsCreatedKeptAndPushedTo) {
    testing_support::LogLines log(logging::Level::Debug);
    add_session(s.profile(), "S1");
    // ordered_json keeps the keys in the order received, so the dumps below also check the key
    // order; plain json would sort them.
    const auto created =
        ordered_json::parse(run("upsert_integration", destination(receiver.base_url() + "/hook", R"({"type":"bearer","token":")" + TOKEN + R"("})")));
    const std::string id = created.value("id", "");
    // 36 characters is the length of a UUID in text form. A missing id reads as the empty string,
    // so it fails here with the answer printed instead of throwing.
    ASSERT_EQ(id.size(), 36u) << created.dump();
    // The answer tells the kind of the credentials but not the token. The header name is null
    // because a bearer destination has none.
    EXPECT_EQ(created.dump(), R"({"id":")" + id + R"(","name":"Team hook","enabled":true,"kind":"webhook","webhook_url":")" + receiver.base_url() +
                                  R"(/hook","auth_kind":"bearer","auth_header_name":null,"payloads":{"summary":true,"notes":true,"transcript":false}})");
    EXPECT_EQ(run("list_integrations"), "[" + created.dump() + "]");

    // Saved again without new credentials: the token stays in force.
    const auto kept = ordered_json::parse(run("upsert_integration", destination(receiver.base_url() + "/hook", R"({"type":"keep"})",
                                                                                 R"("id":")" + id + R"(",)", "Renamed hook")));
    EXPECT_EQ(kept["name"], "Renamed hook");
    EXPECT_EQ(kept["auth_kind"], "bearer");
    EXPECT_EQ(kept["auth_header_name"], nullptr);

    // The destination was saved with "keep" just before, so this push shows which token is really
    // in force; the answers alone could not.
    EXPECT_EQ(run("integration_push", R"({"sessionId":"S1","integrationId":")" + id + R"("})"), "null");
    // An ASSERT, as the next line takes the first request by index.
    ASSERT_EQ(receiver.request_count(), 1u);
    const auto request = receiver.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer " + TOKEN);
    EXPECT_EQ(json::parse(request.body)["notes"], "Decisions: ship it.\n");

    const auto history = ordered_json::parse(run("integration_history", R"({"limit":500,"skip":0})"));
    ASSERT_EQ(history.size(), 1u);
    // The keys are collected from ordered_json in the order the command wrote them, which the
    // comparison checks along with their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : history[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at_unix_seconds", "session_id", "meeting_id", "meeting_title", "integration_id", "integration_name",
                                              "kind", "payloads_sent", "status"}));
    EXPECT_EQ(history[0]["status"], "ok");
    EXPECT_EQ(history[0]["integration_id"], id);
    // The destination asks for summary and notes, but the session folder holds notes alone, so the
    // entry names what was there to send and not what was enabled.
    EXPECT_EQ(history[0]["payloads_sent"], json::parse(R"(["notes"])"));
    // A limit of 0 and a skip beyond the single entry both give an empty page, not an error.
    EXPECT_EQ(run("integration_history", R"({"limit":0,"skip":0})"), "[]");
    EXPECT_EQ(run("integration_history", R"({"limit":5,"skip":1})"), "[]");

    // A header destination shows the header's name, never its value.
    const auto header = ordered_json::parse(
        run("upsert_integration", destination(receiver.base_url() + "/hook", R"({"type":"header","name":"X-Team-Key","value":")" + HEADER_VALUE + R"("})")));
    EXPECT_EQ(header["auth_kind"], "header");
    EXPECT_EQ(header["auth_header_name"], "X-Team-Key");
    EXPECT_EQ(run("integration_push", R"({"sessionId":"S1","integrationId":")" + header["id"].get<std::string>() + R"("})"), "null");
    ASSERT_EQ(receiver.request_count(), 2u);
    EXPECT_EQ(receiver.requests()[1].header("x-team-key"), HEADER_VALUE);

    // A failed push answers the operation's error and is in the history too.
    receiver.on("POST", "/down", {testing_support::status_reply(404, "gone")});
    const auto down = ordered_json::parse(run("upsert_integration", destination(receiver.base_url() + "/down", R"({"type":"none"})")));
    const std::string failed = outcome(run("integration_push", R"({"sessionId":"S1","integrationId":")" + down["id"].get<std::string>() + R"("})"));
    // Compared by its start, so that what follows the status in the message is left open.
    EXPECT_TRUE(failed.starts_with("Provider: provider: webhook returned 404 Not Found")) << failed;
    EXPECT_EQ(outcome(run("integration_push", R"({"sessionId":"nope","integrationId":")" + id + R"("})")), "SessionNotFound: session not found: nope");
    // Three entries: the pushes to the bearer, the header and the failing destination. The push
    // for the unknown session was refused without one.
    EXPECT_EQ(ordered_json::parse(run("integration_history", R"({"limit":500,"skip":0})")).size(), 3u);

    EXPECT_EQ(run("delete_integration", R"({"id":")" + id + R"("})"), "null");
    // Three destinations were created, as the save with an id changed the first one in place;
    // deleting that one leaves two.
    EXPECT_EQ(ordered_json::parse(run("list_integrations")).size(), 2u);
    EXPECT_TRUE(s.events().empty());
}

TEST_F(IntegrationCommands, NoAnswerOrLogLineCarriesAStoredSecret) {
    testing_support::LogLines log(logging::Level::Debug);
    add_session(s.profile(), "S1");
    const std::string hook = receiver.base_url() + "/hook";
    // The second destination fails on purpose, so that the error's answer, log lines and history
    // entry are searched as well.
    receiver.on("POST", "/fail", {testing_support::status_reply(403)});
    const auto bearer = ordered_json::parse(run("upsert_integration", destination(hook, R"({"type":"bearer","token":")" + TOKEN + R"("})")));
    const auto header = ordered_json::parse(
        run("upsert_integration", destination(receiver.base_url() + "/fail", R"({"type":"header","name":"X-Key","value":")" + HEADER_VALUE + R"("})")));
    run("list_integrations");
    // Saving with "keep" makes the app deal with the stored token again, another occasion on which
    // it could show up in an answer.
    run("upsert_integration", destination(hook, R"({"type":"keep"})", R"("id":")" + bearer["id"].get<std::string>() + R"(",)"));
    run("integration_push", R"({"sessionId":"S1","integrationId":")" + bearer["id"].get<std::string>() + R"("})");
    run("integration_push", R"({"sessionId":"S1","integrationId":")" + header["id"].get<std::string>() + R"("})");
    run("integration_history", R"({"limit":500,"skip":0})");
    // Both pushes must have gone out. Had one been refused earlier, its secret would not have been
    // used and the search would prove little.
    ASSERT_EQ(receiver.request_count(), 2u);
    expect_no_secret_anywhere(log);
}

TEST_F(IntegrationCommands, ALockedVaultRefusesAllButTheHistory) {
    add_session(s.profile(), "S1");
    const auto created =
        ordered_json::parse(run("upsert_integration", destination(receiver.base_url() + "/hook", R"({"type":"bearer","token":")" + TOKEN + R"("})")));
    const std::string id = created["id"];
    // Puts one entry in the history and one request at the receiver before the vault is locked;
    // the last two checks count from there.
    ASSERT_EQ(run("integration_push", R"({"sessionId":"S1","integrationId":")" + id + R"("})"), "null");
    ASSERT_EQ(run("lock_vault"), "null");
    const std::string locked = "VaultLocked: vault is locked";
    const struct {
        std::string name, args, expect;
    } rows[] = {
        {"list_integrations", "{}", locked},
        {"upsert_integration", destination(receiver.base_url() + "/hook", R"({"type":"none"})"), locked},
        {"delete_integration", R"({"id":")" + id + R"("})", locked},
        {"integration_push", R"({"sessionId":"S1","integrationId":")" + id + R"("})", locked},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(run(r.name, r.args)), r.expect) << r.name;
    EXPECT_EQ(ordered_json::parse(run("integration_history", R"({"limit":500,"skip":0})")).size(), 1u);
    // Still the one request from before the lock: the refused push sent nothing.
    EXPECT_EQ(receiver.request_count(), 1u);
}

TEST_F(IntegrationCommands, AHistoryPageHoldsAtMost500Entries) {
    fs::create_directories(s.profile() / "integration_history");
    // The history file is written directly, one entry per line with the oldest first, which spares
    // 501 real pushes.
    std::ofstream lines(s.profile() / "integration_history" / "current.jsonl");
    for (int i = 0; i < 501; ++i) {
        records::HistoryEntry e{1000 + i, "S" + std::to_string(i), "m", std::nullopt, "i", "Hook", "webhook", {"summary"}, "ok"};
        lines << *jsonrec::write_compact(e) << "\n";
    }
    // Closed before the first command, as lines still in the stream's buffer would be missing from
    // the page.
    lines.close();
    const auto page = ordered_json::parse(run("integration_history", R"({"limit":1000,"skip":0})"));
    // The limit of 1000 is cut to 500 without an error. Pages run from the newest entry back, so
    // position n holds S(500 - n): the first is S500, the last S1, and a skip of 500 leaves just
    // S0.
    ASSERT_EQ(page.size(), 500u);
    EXPECT_EQ(page[0]["session_id"], "S500");
    EXPECT_EQ(page[499]["session_id"], "S1");
    const auto last = ordered_json::parse(run("integration_history", R"({"limit":1000,"skip":500})"));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["session_id"], "S0");
}

}  // namespace
