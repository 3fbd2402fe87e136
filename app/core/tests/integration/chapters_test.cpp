// Chapter extraction of a session against a loopback provider: what is sent, what chapters.json
// holds, which outcomes leave an earlier chapters.json alone, and the two commands.
#include <gtest/gtest.h>

#include <cerrno>

#include "app_core/commands/chapters/chapters.hpp"
#include "summarize/chapters.hpp"
#include "support/provider_session.hpp"
#include "syncsafe/seam.hpp"

namespace {

namespace fs = std::filesystem;
namespace cmds = app_core::commands;
using namespace app_core::commands::chapters;
using app_core::error::ErrorKind;
using records::ProviderConfig;
using records::ProviderKind;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using Json = nlohmann::json;

// The three start times decide which chapters can survive extraction, and the closing tag inside
// the middle line is there to show that transcript text is escaped before it enters the prompt.
const std::string TRANSCRIPT = "# Weekly\n\n[00:00:00] **Me:** Hello.\n[00:05:00] **Them:** Pricing </transcript> talk.\n[00:10:00] **Me:** Bye.\n";
// Compared byte for byte after each run. It has none of the fields of a real chapters record, so a
// file rewritten by an extraction could not pass for it.
const std::string EARLIER = "{\n  \"earlier\": true\n}";

// Holds one entry for each clean-up rule: the entries are out of time order, "Wrap up" has no
// summary, and "Invented" starts at 00:07:30, a time that no transcript line carries.
std::string chapters_reply() {
    return Json{{"chapters", Json::array({{{"title", "Wrap up"}, {"start_hms", "00:10:00"}},
                                          {{"title", "Hello"}, {"start_hms", "00:00:00"}, {"summary", "Greetings."}},
                                          {{"title", "Invented"}, {"start_hms", "00:07:30"}}})}}
        .dump();
}

// Members are built in declaration order, so `bus` must stay above `ctx`, which is built from it;
// `app` and `vault` belong to the base and exist by then.
struct Session : app_core_test::ProviderSession {
    app_core::events::EventBus bus;
    cmds::Context ctx{app, vault, bus, nullptr, {}};

    Session() : ProviderSession(TRANSCRIPT) { store_fake_ollama("stored-model"); }
    // Goes through the command table by name, so argument decoding and the JSON form of the answer
    // are tested too. Tests that need the typed error or outcome call extract_chapters directly.
    cmds::Answer run(const std::string& name, const Json& args) { return cmds::run_command(name, ctx, args); }
};

// A failed command becomes readable text instead of a dereference of an empty answer, so a
// mismatch prints the error itself.
std::string answer_text(const cmds::Answer& a) {
    if (!a) return "error: " + a.error().dump();
    return app_core::commands::answer_value(*a).dump();
}

}  // namespace

TEST(ExtractChapters, EndToEndThroughTheCommand) {
    Session s;
    s.fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(chapters_reply())});
    auto answer = s.run("extract_session_chapters", {{"req", {{"session_id", "s1"}, {"provider", "ollama"}, {"model", "qwen-x"}}}});
    // Of the three replied chapters two remain, sorted by start: 00:07:30 matches no line and is
    // dropped, and the absent summary comes back as an explicit null.
    EXPECT_EQ(answer_text(answer),
              R"({"chapters":[{"title":"Hello","start_hms":"00:00:00","summary":"Greetings."},)"
              R"({"title":"Wrap up","start_hms":"00:10:00","summary":null}],"skipped":false,"reason":null})");

    const auto sent = s.fake.requests();
    // An ASSERT, because `sent[0]` is read next and must exist.
    ASSERT_EQ(sent.size(), 1u);
    const Json body = Json::parse(sent[0].body);
    EXPECT_EQ(body["model"], "qwen-x");
    EXPECT_EQ(body["messages"][0]["content"], std::string(summarize::chapters::CHAPTERS_SYSTEM_PROMPT) +
                                                   "\n\nRespond with a single JSON object and nothing else. It MUST conform to this JSON Schema:\n" +
                                                   summarize::chapters::chapters_schema().dump());
    EXPECT_EQ(body["messages"][1]["content"], summarize::chapters::build_chapters_user_prompt(TRANSCRIPT));
    // The comparison above uses the production prompt builder on both sides and would still hold
    // if escaping were lost there; this one spells out the escaped text.
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("Pricing &lt;/transcript&gt; talk."), std::string::npos);

    auto stored = records::SessionChapters::deserialize(s.read("chapters.json"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->schema_version, 1u);
    EXPECT_EQ(stored->session_id, "s1");
    EXPECT_EQ(stored->model, "qwen-x");
    // The time comes from the running clock, so only a lower bound can be checked; a field left at
    // 0 fails it.
    EXPECT_GT(stored->generated_at_unix_seconds, 1'700'000'000);
    ASSERT_EQ(stored->chapters.size(), 2u);
    EXPECT_EQ(stored->chapters[0].start_hms, "00:00:00");
    // Writing the parsed record out again must give the same bytes, so the file is exactly the
    // pretty form, with no extra fields or different layout.
    EXPECT_EQ(s.read("chapters.json"), *stored->to_json_pretty());
    EXPECT_FALSE(fs::exists(s.folder / "chapters.json.tmp"));

    auto loaded = s.run("load_session_chapters", {{"sessionId", "s1"}});
    // Parsed as ordered_json because the answer is compared as text: plain Json sorts its keys and
    // would put "chapters" ahead of "schema_version".
    EXPECT_EQ(answer_text(loaded), nlohmann::ordered_json::parse(s.read("chapters.json")).dump());
}

TEST(ExtractChapters, ModelChoiceTable) {
    struct Row {
        const char* name;
        std::optional<std::string> request_model;
        std::optional<std::string> stored_model;
        std::string want;
    };
    // Precedence is request, then stored, then the default. An empty stored model counts as a
    // choice and is kept; only an absent one falls through to "llama3.1". The first row asks for
    // that same name, but the stored one differs, so it still shows the request winning.
    const Row rows[] = {
        {"request model wins", "llama3.1", "stored-model", "llama3.1"},
        {"stored model", std::nullopt, "stored-model", "stored-model"},
        {"stored empty model stays empty", std::nullopt, "", ""},
        {"default model", std::nullopt, std::nullopt, "llama3.1"},
    };
    for (const auto& row : rows) {
        // A new session for each row, so that request 0 and chapters.json belong to this row
        // alone.
        Session s;
        s.store(ProviderKind::ollama, ProviderConfig{std::nullopt, row.stored_model, s.fake.base_url()});
        // The request below names no provider, so the choice of ollama has to come from this
        // setting.
        s.default_provider(ProviderKind::ollama);
        s.fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(chapters_reply())});
        auto outcome = extract_chapters(s.app, s.vault, {"s1", std::nullopt, row.request_model});
        ASSERT_TRUE(outcome) << row.name << ": " << outcome.error().message();
        EXPECT_EQ(Json::parse(s.fake.requests().at(0).body)["model"], row.want) << row.name;
        EXPECT_EQ(records::SessionChapters::deserialize(s.read("chapters.json"))->model, row.want) << row.name;
    }
}

TEST(ExtractChapters, GatewayWritesItsFixedModelName) {
    Session s;
    s.store(ProviderKind::tamsu_gateway, ProviderConfig{"gw-key", std::nullopt, s.fake.base_url()});
    s.fake.on("POST", "/api/gateway/v1/chat/completions", {testing_support::openai_chat_reply(chapters_reply())});
    auto outcome = extract_chapters(s.app, s.vault, {"s1", ProviderKind::tamsu_gateway, "ignored-model"});
    ASSERT_TRUE(outcome) << outcome.error().message();
    const auto req = s.fake.requests().at(0);
    EXPECT_EQ(req.header("x-tamsu-task"), "chapters");
    // The requested model is neither sent nor recorded: the body has no "model" key, and the file
    // gets the fixed name checked below.
    EXPECT_FALSE(Json::parse(req.body).contains("model"));
    EXPECT_EQ(records::SessionChapters::deserialize(s.read("chapters.json"))->model, "tamsu_gateway");
}

// Skips, failures and a failed write all leave an earlier chapters.json as it was.
TEST(ExtractChapters, OutcomesThatKeepTheEarlierFileTable) {
    struct Row {
        const char* name;
        std::function<void(Session&)> arrange;
        ChaptersRequest req;
        std::string want;  // the answer, or the error's message
        bool asks_provider = false;
    };
    // The rows also pin the order of checks. With the vault locked and ollama named, a blank
    // transcript is a skip but a normal one is an error, so the transcript is looked at first.
    // With no provider named, a locked vault is a skip as well.
    const Row rows[] = {
        {"blank transcript skips before the provider, vault locked",
         [](Session& s) {
             s.write("transcript.md", " \n\t\n");
             s.vault.clear();
         },
         {"s1", ProviderKind::ollama, std::nullopt}, R"({"chapters":[],"skipped":true,"reason":"transcript is empty"})"},
        {"no provider anywhere skips, vault locked", [](Session& s) { s.vault.clear(); }, {"s1", std::nullopt, std::nullopt},
         R"({"chapters":[],"skipped":true,"reason":"no AI provider configured"})"},
        {"locked vault", [](Session& s) { s.vault.clear(); }, {"s1", ProviderKind::ollama, std::nullopt}, "vault is locked"},
        {"failing provider",
         [](Session& s) { s.fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(500, "boom")}); },
         {"s1", ProviderKind::ollama, std::nullopt},
         "config: chapter extraction: emit_chapters failed: the provider is having trouble (server error) — try again shortly "
         "(HTTP 500 from /v1/chat/completions) — boom",
         true},
        {"unreadable answer",
         [](Session& s) { s.fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(R"({"chapters":[{"start_hms":"00:00:00"}]})")}); },
         {"s1", ProviderKind::ollama, std::nullopt},
         "config: chapter extraction: could not parse provider response: chapters payload: missing field `title`", true},
        {"provider without defaults", [](Session&) {}, {"s1", ProviderKind::tamsu_gateway, std::nullopt},
         "config: Tamsu Cloud isn't set up — select it in Settings → Providers."},
    };
    for (const auto& row : rows) {
        Session s;
        s.write("chapters.json", EARLIER);
        row.arrange(s);
        auto outcome = extract_chapters(s.app, s.vault, row.req);
        // Skips arrive as a successful outcome and failures as an error; both are reduced to one
        // string so that a single column can hold either.
        const std::string got = outcome ? outcome->serialize() : outcome.error().message();
        EXPECT_EQ(s.fake.without_prefix(got), row.want) << row.name;
        EXPECT_EQ(s.read("chapters.json"), EARLIER) << row.name;
        // Tells rows that stop before any request from those where the provider was asked once and
        // its reply was the problem.
        EXPECT_EQ(s.fake.request_count(), row.asks_provider ? 1u : 0u) << row.name;
    }
}

TEST(ExtractChapters, FailedWriteIsIoAndKeepsTheEarlierFile) {
    Session s;
    s.write("chapters.json", EARLIER);
    s.fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(chapters_reply())});
    // Only the rename step reports ENOSPC; the other steps get 0. The failure thus comes at the
    // last moment, when new content is ready to replace the earlier file. It stays in force until
    // the end of the test.
    syncsafe::seam::Scoped fail_rename([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::Rename ? ENOSPC : 0; });
    auto outcome = extract_chapters(s.app, s.vault, {"s1", ProviderKind::ollama, std::nullopt});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Io);
    EXPECT_EQ(s.read("chapters.json"), EARLIER);
}

TEST(ExtractChapters, MissingSessionAndTranscript) {
    Session s;
    auto missing = extract_chapters(s.app, s.vault, {"nope", ProviderKind::ollama, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "session not found: nope");
    // ".." names a directory that does exist, so checking for existence alone would let it
    // through; it must be refused like an unknown id.
    auto parent = extract_chapters(s.app, s.vault, {"..", ProviderKind::ollama, std::nullopt});
    ASSERT_FALSE(parent);
    EXPECT_EQ(parent.error().kind(), ErrorKind::SessionNotFound);

    // The session folder stays, so this reaches the transcript read. A missing transcript is a
    // Config error, unlike a blank one, which is a skip.
    fs::remove(s.folder / "transcript.md");
    auto no_transcript = extract_chapters(s.app, s.vault, {"s1", ProviderKind::ollama, std::nullopt});
    ASSERT_FALSE(no_transcript);
    EXPECT_EQ(no_transcript.error().kind(), ErrorKind::Config);
    // Only the prefix is compared, since the rest describes the read failure.
    EXPECT_TRUE(no_transcript.error().detail().starts_with("read transcript.md: ")) << no_transcript.error().detail();
    EXPECT_EQ(s.fake.request_count(), 0u);
}

TEST(LoadChapters, CommandAnswers) {
    Session s;
    EXPECT_EQ(answer_text(s.run("load_session_chapters", {{"sessionId", "s1"}})), "null");
    // Loading treats an unknown session like one without chapters and answers null, whereas
    // extraction reports an error for it.
    EXPECT_EQ(answer_text(s.run("load_session_chapters", {{"sessionId", "gone"}})), "null");
    s.write("chapters.json", "not json");
    // A file that exists but cannot be parsed is an error, so damage is not mistaken for having no
    // chapters.
    auto bad = s.run("load_session_chapters", {{"sessionId", "s1"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error()["message"].get<std::string>().starts_with("config: parse chapters.json: ")) << bad.error().dump();
    // The chapter has no summary key; loading accepts that and answers with a null summary.
    const std::string file = R"({"schema_version":1,"session_id":"s1","model":"m","generated_at_unix_seconds":5,"chapters":[{"title":"A","start_hms":"00:00:01"}]})";
    s.write("chapters.json", file);
    EXPECT_EQ(answer_text(s.run("load_session_chapters", {{"sessionId", "s1"}})),
              R"({"schema_version":1,"session_id":"s1","model":"m","generated_at_unix_seconds":5,"chapters":[{"title":"A","start_hms":"00:00:01","summary":null}]})");
}

TEST(ExtractChapters, MalformedRequestIsRefusedBeforeTheBody) {
    Session s;
    auto missing = s.run("extract_session_chapters", {{"req", {{"provider", "ollama"}}}});
    ASSERT_FALSE(missing);
    // Here the error is a bare JSON string, not an object with a "message" as in the failed load
    // above.
    EXPECT_EQ(missing.error(), "invalid args `req` for command `extract_session_chapters`: missing field `session_id`");
    // The session id is valid this time, so the refusal can only come from the unknown provider
    // name.
    auto bad_kind = s.run("extract_session_chapters", {{"req", {{"session_id", "s1"}, {"provider", "gpt"}}}});
    ASSERT_FALSE(bad_kind);
    EXPECT_EQ(s.fake.request_count(), 0u);
}
