// The summary, analysis, chapter, prompt and live-chat commands as a page calls them: nulls for what
// a session never had, the event of a saved edit alone, the prompt library's rules, and a chat turn
// whose provider fails leaving the conversation as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app_core/settings.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/summary.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"
#include "testing/fake_provider.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

namespace fs = std::filesystem;
using nlohmann::json;
using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;

const std::string NO_SESSION = "Config: config: read manifest: No such file or directory";

struct Row {
    std::string name, args, expect;
};
// The rows run in order on one app, so whatever a row changes is there for the next. A mismatch
// does not stop the table, and its message names the command and arguments.
void run_rows(ShellApp& s, const std::vector<Row>& rows) {
    for (const auto& r : rows) EXPECT_EQ(outcome(s.run(r.name, r.args)), r.expect) << r.name << " " << r.args;
}

TEST(SummaryCommandTable, EdgeRows) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    const fs::path dir = app_core_test::make_session(s.profile(), "S", 1, 1);
    // Expected both with `promptId` left out and with it null, so the two mean the same.
    const std::string regen_error = "Provider: provider: session S: no transcript.md \u2014 run transcribe + dedup first";
    run_rows(s, {
                    {"summary_load", R"({"sessionId":"S"})", "null"},
                    {"load_session_chapters", R"({"sessionId":"S"})", "null"},
                    {"analysis_load", R"({"sessionId":"S","promptId":"builtin:pm"})", "null"},
                    {"summary_save_edit", R"({"sessionId":"gone","markdown":"x"})", NO_SESSION},
                    {"summary_load", "{}", "arg: invalid args `sessionId` for command `summary_load`: command summary_load missing required key sessionId"},
                    {"summary_regenerate", R"({"sessionId":"S"})", regen_error},
                    {"summary_regenerate", R"({"sessionId":"S","promptId":null})", regen_error},
                    {"run_analysis", R"({"req":{"prompt_id":"builtin:pm"}})",
                     "arg: invalid args `req` for command `run_analysis`: missing field `session_id`"},
                });
    // Neither the loads nor the refused calls may announce a change; the exact one-event
    // comparison below relies on that.
    EXPECT_TRUE(s.payloads_of("library:changed").empty());

    records::SessionSummary summary;
    summary.session_id = "S";
    summary.markdown = "old";
    // Written straight into the folder, so the session gains a summary without any command or
    // event.
    std::ofstream(dir / "summary.json") << *jsonrec::write_compact(summary);
    // Empty markdown is a valid edit and not a removal: the summary still loads afterwards, with
    // an empty text and marked as edited.
    EXPECT_EQ(s.run("summary_save_edit", R"({"sessionId":"S","markdown":""})"), "null");
    EXPECT_EQ(s.payloads_of("library:changed"), (std::vector<std::string>{R"({"kind":"updated","session_id":"S"})"}));
    const json loaded = json::parse(s.run("summary_load", R"({"sessionId":"S"})"));
    EXPECT_EQ(loaded["markdown"], "");
    EXPECT_EQ(loaded["user_edited"], true);
    // A meeting without a summary takes a pasted one as its first, made by hand.
    app_core_test::make_session(s.profile(), "P", 1, 1);
    // In the raw string `\n` is a JSON escape that the parser turns into a line break, so the text
    // stored equals the C++ literal compared below. Only the rest of the first line, `pasted`,
    // becomes the structured `tldr`.
    EXPECT_EQ(s.run("summary_save_edit", R"({"sessionId":"P","markdown":"**TL;DR** pasted\nbody"})"), "null");
    const json pasted = json::parse(s.run("summary_load", R"({"sessionId":"P"})"));
    EXPECT_EQ(pasted["provider"], "manual");
    EXPECT_EQ(pasted["structured"]["tldr"], "pasted");
    EXPECT_EQ(pasted["markdown"], "**TL;DR** pasted\nbody");
    EXPECT_EQ(pasted["user_edited"], true);
    // The pasted text also lands unchanged in a markdown file beside the record.
    EXPECT_EQ(testing_support::read_file(s.profile() / "sessions" / "P" / "summary.md"), "**TL;DR** pasted\nbody");
    EXPECT_EQ(s.payloads_of("library:changed").back(), R"({"kind":"updated","session_id":"P"})");
    // Parsed with the ordered type so that the order of the keys is compared as well as their
    // names.
    EXPECT_EQ(tamsu_app::test::keys_of(nlohmann::ordered_json::parse(s.run("summary_load", R"({"sessionId":"S"})"))), (std::vector<std::string>{"schema_version", "session_id", "provider", "model", "generated_at_unix_seconds",
                                              "source_inputs_hash", "structured", "markdown", "user_edited"}));
}

TEST(PromptCommandTable, TheLibrarysRules) {
    ShellApp s;
    // Kept as the reference: the list must equal this text after the refused calls and again at
    // the end, once everything made here is undone.
    const std::string before = s.run("list_prompts");
    ASSERT_TRUE(before.starts_with(R"([{"id":"builtin:tamsu","name":"Tamsu Summarizer","output":"classic","directive_md":)")) << before;
    // Two limits show in the arguments. A name of three spaces is empty once trimmed, and the 39
    // letters with two spaces on each side make 43 characters yet are still too short, so the
    // directive is trimmed before it is counted. Deleting an unknown id succeeds quietly, while
    // deleting a built-in one is an error.
    run_rows(s, {
                    {"save_prompt", R"({"req":{"id":null,"name":"   ","directive_md":"d","output":"classic"}})", "Config: config: style name is empty"},
                    {"save_prompt", R"({"req":{"name":"N","directive_md":"d","output":"fancy"}})",
                     "arg: invalid args `req` for command `save_prompt`: unknown variant `fancy`, expected `classic` or `sectioned`"},
                    {"save_prompt", R"({"req":{"id":"nope","name":"N","directive_md":"d","output":"classic"}})", "Config: config: no style nope"},
                    {"save_prompt", R"({"req":{"id":"builtin:pm","name":"N","directive_md":"d","output":"classic"}})",
                     "Config: config: built-in prompts cannot be edited in place"},
                    {"save_prompt", R"({"req":{"id":"builtin:tamsu","name":"N","directive_md":"  )" + std::string(39, 'x') + R"(  ","output":"sectioned"}})",
                     "Config: config: The Summarizer prompt must be at least 40 characters \u2014 it drives every summary."},
                    {"delete_prompt", R"({"id":"builtin:pm"})", "Config: config: built-in prompts cannot be deleted"},
                    {"delete_prompt", R"({"id":"never-was"})", "null"},
                    {"reset_prompt", R"({"id":"builtin:none"})", "Config: config: builtin:none is not a built-in prompt"},
                });
    EXPECT_EQ(s.run("list_prompts"), before);

    // Forty characters, multi-byte ones counted once, are enough; only the directive changes.
    std::string forty;
    // Each of these letters takes two bytes in UTF-8, so the text has 80 bytes but exactly 40
    // characters, the lowest count allowed.
    for (int i = 0; i < 40; ++i) forty += "\u00e9";
    const json tamsu = json::parse(s.run("save_prompt", json{{"req", {{"id", "builtin:tamsu"}, {"name", "Other"}, {"directive_md", forty}, {"output", "sectioned"}}}}.dump()));
    // The name `Other` and the output `sectioned` were sent but not taken over. Plain `json` sorts
    // its keys, so the comparison does not depend on the order in the answer.
    EXPECT_EQ(tamsu.dump(), json({{"builtin", true}, {"directive_md", forty}, {"id", "builtin:tamsu"}, {"name", "Tamsu Summarizer"}, {"output", "classic"}}).dump());
    // Position 0 of the list is its bracket, so the slice starts at the first prompt. The fields
    // up to `directive_md` take 82 of the 100 characters; the rest reach into the directive and
    // would differ if the forty letters were still there.
    EXPECT_TRUE(s.run("reset_prompt", R"({"id":"builtin:tamsu"})").starts_with(before.substr(1, 100)));

    // A request without an id creates a prompt, and its name is stored trimmed.
    const json made = json::parse(s.run("save_prompt", R"({"req":{"name":" Mine ","directive_md":"  keep  ","output":"classic"}})"));
    const std::string id = made["id"];
    EXPECT_EQ(id.size(), 36u);
    // A UUID has 36 characters, and the one at index 14, after 8 + 1 + 4 + 1 others, is its
    // version: 4 means random.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(made["name"], "Mine");
    EXPECT_EQ(made["output"], "classic");
    const json edited = json::parse(s.run("save_prompt", json{{"req", {{"id", id}, {"name", "Mine 2"}, {"directive_md", "new"}, {"output", "sectioned"}}}}.dump()));
    // The output is fixed when a prompt is made; the edit asked for `sectioned` and only its other
    // fields can take effect.
    EXPECT_EQ(edited["output"], "classic");
    EXPECT_EQ(edited["directive_md"], "new");
    EXPECT_EQ(outcome(s.run("reset_prompt", json{{"id", id}}.dump())), "Config: config: " + id + " is not a built-in prompt");

    // Deleting the default summary prompt moves the default back to the Summarizer.
    EXPECT_EQ(s.run("set_default_summary_prompt", json{{"id", id}}.dump()), "null");
    EXPECT_EQ(s.run("delete_prompt", json{{"id", id}}.dump()), "null");
    EXPECT_EQ(json::parse(s.run("read_settings"))["default_summary_prompt_id"], "builtin:tamsu");
    EXPECT_EQ(s.run("list_prompts"), before);
}

TEST(LiveChatCommandTable, EdgeRows) {
    ShellApp s;
    testing_support::FakeProvider fake;
    // Meant for the one valid turn after the table; the rows expect argument and configuration
    // errors, not a provider's.
    fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(500, "down")});
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    // The base address ends in `/v1` because the client adds only `/chat/completions` to reach the
    // path the fake serves.
    ASSERT_EQ(s.run("set_provider", json{{"provider", "ollama"}, {"config", {{"base_url", fake.base_url() + "/v1"}, {"model", "m"}}}}.dump()), "null");
    records::Settings settings;
    // The turns below name no provider, so they depend on this default.
    settings.default_summary_provider = records::ProviderKind::ollama;
    ASSERT_TRUE(app_core::settings::save_settings(settings, s.state->settings_path()));
    // A folder with just a transcript is enough for a chat; no manifest is written.
    fs::create_directories(s.profile() / "sessions" / "S");
    std::ofstream(s.profile() / "sessions" / "S" / "transcript.md") << "\n# T\n\n[00:00:01] **Me:** Hello.\n\n";

    // What a load answers for a session without a conversation. It is expected before and after
    // the refused turns, after the failed one and after the deletion.
    const std::string empty = R"({"messages":[],"transcript_cursor_ms":0,"transcript_seeded":false})";
    run_rows(s, {
                    {"live_chat_load", R"({"sessionId":"S"})", empty},
                    {"live_chat_send_stream", R"({"req":{"session_id":"S"}})",
                     "arg: invalid args `req` for command `live_chat_send_stream`: missing field `user_text`"},
                    {"live_chat_send_stream", R"({"req":{"session_id":"S","user_text":"x","tail_end_ms":-1}})",
                     "arg: invalid args `req` for command `live_chat_send_stream`: invalid value: integer `-1`, expected u32"},
                    {"live_chat_send_stream", R"({"req":{"session_id":"S","user_text":"x","provider":"mistral"}})",
                     "arg: invalid args `req` for command `live_chat_send_stream`: unknown variant `mistral`, expected one of `groq`, `openai`, "
                     "`anthropic`, `lm_studio`, `ollama`, `tamsu_gateway`"},
                    {"live_chat_send_stream", R"({"req":{"session_id":"S","user_text":"  \n "}})", "Config: config: message is empty"},
                    {"live_chat_send_stream", R"({"req":{"session_id":".x","user_text":"hi"}})", "Config: config: invalid session id"},
                    {"live_chat_load", R"({"sessionId":"S"})", empty},
                });
    // The provider fails: the error is the answer and the conversation shows no trace of the turn.
    const auto failed = outcome(s.run("live_chat_send_stream", R"({"req":{"session_id":"S","user_text":"hi"},"onToken":null})"));
    // Only the prefix is compared, leaving the provider's own wording open.
    EXPECT_TRUE(failed.starts_with("Provider: ")) << failed;
    EXPECT_EQ(s.run("live_chat_load", R"({"sessionId":"S"})"), empty);

    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply("Hi back.")});
    const json reply = json::parse(s.run("live_chat_send_stream", R"({"req":{"session_id":"S","user_text":"hi"}})"));
    EXPECT_EQ(reply["reply"], "Hi back.");
    // The question and its answer; a question left over from the failed turn would make it three.
    EXPECT_EQ(reply["chat"]["messages"].size(), 2u);
    // The folder is looked for when the turn is stored, after the provider answered.
    EXPECT_EQ(outcome(s.run("live_chat_send_stream", R"({"req":{"session_id":"gone","user_text":"hi"}})")), "Config: config: session does not exist");
    // The refused turn must not create the folder it was missing.
    EXPECT_FALSE(fs::exists(s.profile() / "sessions" / "gone"));
    EXPECT_EQ(s.run("live_chat_delete", R"({"sessionId":"S"})"), "null");
    // After a deletion the load answers as for a chat never begun, not with an error.
    EXPECT_EQ(s.run("live_chat_load", R"({"sessionId":"S"})"), empty);
    // No turn gave a channel id, so there are no frames, and storing or deleting a chat announces
    // nothing.
    EXPECT_TRUE(s.events().empty());
}

}  // namespace
