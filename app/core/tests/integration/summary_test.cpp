// Summary generation against a loopback OpenAI-compatible provider that records every request:
// what reaches the provider, when the stored summary is reused, hand edits, failures, and the
// summary commands with their events.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/common/registry.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "providers_http/credential_echo.hpp"
#include "summarize/chat.hpp"
#include "summarize/prompts.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/summary_session.hpp"
#include "syncsafe/seam.hpp"
#include "testing/fake_provider.hpp"

namespace fs = std::filesystem;
namespace summary = app_core::commands::summary;
using app_core::error::ErrorKind;
using app_core_test::SESSION;
using records::ProviderKind;
using testing_support::FakeProvider;
using Json = nlohmann::json;

namespace {

// Drives summary generation both directly and through the named commands, with a fake provider on
// the local machine. Fixture builds a session and a vault entry that points at the fake, so each
// call to the provider shows up in its request count. The tests change a file, a setting or the
// request between two generations, then compare that count, the returned summary and the two
// summary files on disk. Fixtures are built per test or per table row, so no change carries over.
const std::string KEY = "sk-summary-EEEE5555";
// Fits both output forms: the classic keys and the sectioned ones.
const Json REPLY = Json::parse(R"({"tldr":"Release ships Friday.","action_items":[{"text":"Move the budget review","owner":"Me"}],
  "decisions":["Ship on Friday"],"open_questions":[],"key_topics":["release"],
  "exec_summary":"Release ships Friday.","sections":[{"heading":"Plan","bullets":true,"content":["Ship on Friday"]}]})");

// A summary session whose vault entry leads to the fake provider. The replies are registered for
// both the plain and the gateway path, so the same fixture serves either kind of provider.
struct Fixture : app_core_test::SummarySession {
    FakeProvider fake;
    explicit Fixture(ProviderKind kind = ProviderKind::openai, const std::string& key = KEY) {
        fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(REPLY.dump())});
        fake.on("POST", "/api/gateway/v1/chat/completions", {testing_support::openai_chat_reply(REPLY.dump())});
        // The gateway entry is the bare address, because its requests go to
        // /api/gateway/v1/chat/completions; the other kinds get an address that already ends in
        // /v1. It needs fake.base_url(), so the fake has to exist before make() runs.
        make(kind, records::ProviderConfig{key, std::nullopt, kind == ProviderKind::tamsu_gateway ? fake.base_url() : fake.base_url() + "/v1"});
    }
    // The default request names only the session: provider, model and prompt are left to the
    // settings, and the generation is not forced.
    std::expected<records::SessionSummary, app_core::error::AppError> generate(summary::SummaryRequest r = {SESSION}) {
        return summary::generate_summary(app, vault, r);
    }
    // Takes the last recorded request, so at least one must have been sent; callers check that
    // first or have just had a successful generation.
    Json last_body() const { return Json::parse(fake.requests().back().body); }
    // Message 0 is the system prompt and message 1 the user prompt.
    std::string last_user() const { return last_body()["messages"][1]["content"]; }
};

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

}  // namespace

// The provider gets the system prompt with the schema, and the user message of the resolved style
// with the tags in the manifest's order and the local user added as self.
TEST(GenerateSummary, RequestHoldsTheSystemPromptStyleAndTagsInManifestOrder) {
    Fixture f(ProviderKind::lm_studio);  // LM Studio also receives the schema as response format
    // The blanks and the line break around the name are there to be trimmed: the expected attendee
    // below is plain "Mia".
    f.write_settings(ProviderKind::lm_studio, "builtin:otter", "  Mia \n");
    auto made = f.generate();
    ASSERT_TRUE(made) << made.error().message();
    // Fatal on purpose, since last_body() reads the last element of the request list.
    ASSERT_EQ(f.fake.request_count(), 1u);
    const auto body = f.last_body();
    EXPECT_EQ(body["messages"][0]["content"],
              summarize::chat::system_with_schema(summarize::SUMMARY_SYSTEM_PROMPT, body["response_format"]["json_schema"]["schema"]));
    EXPECT_TRUE(body["response_format"]["json_schema"]["schema"]["properties"].contains("sections"));

    // Picked by position, so the id is asserted next; a change in the order of the presets then
    // fails there and not in a long prompt comparison.
    const auto otter = summarize::builtin_presets()[2];
    ASSERT_EQ(otter.id, "builtin:otter");
    // The inputs as the generator should have gathered them from the session, written out by hand.
    // The same value serves twice: for the expected user prompt and for the expected hash.
    summarize::SummaryInputs want;
    want.session_id = SESSION;
    // Ana comes from the manifest; Mia is added from the display name in the settings.
    want.attendees = {{"Ana", records::AttendeeRole::other}, {"Mia", records::AttendeeRole::self}};
    want.notes = app_core_test::NOTES;
    want.transcript = app_core_test::TRANSCRIPT;
    want.tags = {{"Hiring", "", "req"}, {"Budget", "Focus on costs.", "capex, opex"}};
    want.style_directive = otter.directive_md;
    want.title = "Weekly sync";
    want.style_envelope = records::PromptOutput::sectioned;
    EXPECT_EQ(f.last_user(), summarize::build_summary_user_prompt(want));
    // The comparison above relies on build_summary_user_prompt itself, so this literal also pins
    // the wording of the tag line.
    EXPECT_NE(f.last_user().find("Tags: Hiring, Budget\n"), std::string::npos);

    EXPECT_EQ(made->provider, "lm_studio");
    EXPECT_EQ(made->model, "local-model");
    // The hash covers the provider and the model besides the inputs, which is why changing either
    // of them leads to a new summary in the next test.
    EXPECT_EQ(made->source_inputs_hash, summarize::compute_source_inputs_hash(want, "lm_studio", "local-model"));
    EXPECT_FALSE(made->user_edited);
    auto stored = summary::load_summary(f.app, SESSION);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, *made);
    EXPECT_EQ(testing_support::read_file(f.file("summary.md")), made->markdown);
    EXPECT_TRUE(made->markdown.starts_with("# Weekly sync\n")) << made->markdown;
}

// An unforced generation calls the provider again only when what the summary is made of changed.
TEST(GenerateSummary, OnlyChangedInputsCallTheProviderAgain) {
    using Change = std::function<void(Fixture&, summary::SummaryRequest&)>;
    struct Case {
        const char* what;
        Change change;
        bool new_summary;
    };
    // Title, attendees and display name are inputs of the prompt, as the test above shows, yet
    // changing them keeps the stored summary. The cases with true change the hash or something it
    // is compared with, and must lead to a second call.
    const Case cases[] = {
        {"nothing", [](Fixture&, summary::SummaryRequest&) {}, false},
        {"title", [](Fixture& f, summary::SummaryRequest&) { auto m = f.manifest(); m.title = "Other"; f.write_manifest(m); }, false},
        {"an attendee", [](Fixture& f, summary::SummaryRequest&) { auto m = f.manifest(); m.attendees.push_back({"Bo", records::AttendeeRole::other}); f.write_manifest(m); }, false},
        {"display name", [](Fixture& f, summary::SummaryRequest&) { f.write_settings(ProviderKind::openai, std::nullopt, "Mia"); }, false},
        {"the stored summary's hash", [](Fixture& f, summary::SummaryRequest&) {
             // No input changes here. The stored hash is overwritten with one that does not fit
             // the inputs, so the summary counts as outdated.
             auto stored = *summary::load_summary(f.app, SESSION).value();
             stored.source_inputs_hash = std::string(64, '0');
             f.dir.write(f.rel("summary.json"), *stored.to_json_pretty());
         }, true},
        {"notes", [](Fixture& f, summary::SummaryRequest&) { f.dir.write(f.rel("notes.md"), "new notes"); }, true},
        {"a tag's prompt", [](Fixture& f, summary::SummaryRequest&) { f.write_tags("Focus on revenue."); }, true},
        {"a tag's vocabulary", [](Fixture& f, summary::SummaryRequest&) { f.write_tags("Focus on costs.", "capex"); }, true},
        {"the prompt's directive", [](Fixture& f, summary::SummaryRequest&) {
             // Saving under the built-in id overrides the default style, so the request need not
             // name a prompt. The output form stays classic, which leaves the directive as the
             // tested difference.
             ASSERT_TRUE(app_core::commands::prompts::save_prompt(f.app.profile_dir(), {"builtin:tamsu", "Summarizer", std::string(50, 'z'), records::PromptOutput::classic}));
         }, true},
        {"the prompt's output", [](Fixture&, summary::SummaryRequest& r) { r.prompt_id = "builtin:zoom"; }, true},
        {"the provider", [](Fixture& f, summary::SummaryRequest& r) {
             r.provider = ProviderKind::lm_studio;
             // The new provider needs its own vault entry. It points at the same fake, so both
             // calls land in one request count.
             f.vault.with_keys([&](app_core::state::DecryptedKeys& k) { k.providers[ProviderKind::lm_studio] = {std::nullopt, std::nullopt, f.fake.base_url()}; });
         }, true},
        {"the model", [](Fixture&, summary::SummaryRequest& r) { r.model = "gpt-other"; }, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto first = f.generate();
        ASSERT_TRUE(first) << c.what << ": " << first.error().message();
        // Noted before the change, because a case may rewrite summary.json itself. With a first
        // write at time T both files are later set to T - 10 s; a rewrite by the second generation
        // would give T or later, which shows even where file times are coarse.
        const auto json_time = mtime(f.file("summary.json"));
        const auto md_time = mtime(f.file("summary.md"));
        summary::SummaryRequest request{SESSION};
        c.change(f, request);
        // Anything written now would carry a later time.
        fs::last_write_time(f.file("summary.json"), json_time - std::chrono::seconds(10));
        fs::last_write_time(f.file("summary.md"), md_time - std::chrono::seconds(10));
        auto again = f.generate(request);
        ASSERT_TRUE(again) << c.what << ": " << again.error().message();
        // The count includes the first generation: 1 means the stored summary was reused, 2 that
        // the provider was asked again.
        EXPECT_EQ(f.fake.request_count(), c.new_summary ? 2u : 1u) << c.what;
        if (!c.new_summary) {
            EXPECT_EQ(*again, *first) << c.what;
            EXPECT_EQ(mtime(f.file("summary.json")), json_time - std::chrono::seconds(10)) << c.what;
            EXPECT_EQ(mtime(f.file("summary.md")), md_time - std::chrono::seconds(10)) << c.what;
        }
    }
}

// An edit replaces the markdown but leaves the summary tied to the inputs it was generated from.
// That tie decides how long it lasts: unchanged inputs keep it, changed notes replace it.
TEST(GenerateSummary, HandEditsSurviveUntilTheInputsChange) {
    Fixture f;
    auto first = f.generate();
    ASSERT_TRUE(first);
    ASSERT_TRUE(summary::save_summary_edit(f.app, SESSION, "My own words\n"));
    auto kept = f.generate();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->user_edited);
    EXPECT_EQ(kept->markdown, "My own words\n");
    // The edit keeps the hash of the generated summary. Without it the next unforced generation
    // would see a mismatch and overwrite the user's words.
    EXPECT_EQ(kept->source_inputs_hash, first->source_inputs_hash);
    // The structured part still holds the provider's reply; it is not derived again from the
    // edited text.
    EXPECT_EQ(kept->structured, first->structured);
    EXPECT_EQ(testing_support::read_file(f.file("summary.md")), "My own words\n");
    EXPECT_EQ(f.fake.request_count(), 1u);

    // Notes are part of the hash, so this ends the life of the edit: the next generation calls the
    // provider and clears user_edited.
    f.dir.write(f.rel("notes.md"), "changed");
    auto replaced = f.generate();
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->user_edited);
    EXPECT_EQ(testing_support::read_file(f.file("summary.md")), replaced->markdown);

    // Empty text is a valid edit and not a deletion: the summary still loads, with empty markdown
    // and the edited mark.
    ASSERT_TRUE(summary::save_summary_edit(f.app, SESSION, ""));
    EXPECT_EQ(testing_support::read_file(f.file("summary.md")), "");
    auto empty = summary::load_summary(f.app, SESSION);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->markdown, "");
    EXPECT_TRUE((*empty)->user_edited);

}

// A summary pasted into a meeting that has none becomes its first one, marked as made by hand.
TEST(GenerateSummary, PastedSummaryIsCreatedWhenNoneExists) {
    struct Case {
        std::string markdown;
        std::string tldr;
    };
    // The short summary is taken from the bold label to the end of its line, with blanks trimmed.
    // The label may stand below a heading, be in small letters and end in a dot: "**tl;dr.**
    // short  " gives "short". Text without a label gives an empty string and is still accepted.
    for (const Case& c : std::vector<Case>{
             {"# Recap\n**TL;DR** Ship on Friday.\n\n## Decisions\n- ship\n", "Ship on Friday."},
             {"**tl;dr.**   short  \nrest", "short"},
             {"No call-out here.\n", ""},
         }) {
        Fixture f;
        ASSERT_TRUE(summary::save_summary_edit(f.app, SESSION, c.markdown)) << c.markdown;
        auto made = summary::load_summary(f.app, SESSION);
        ASSERT_TRUE(made && *made);
        // No provider took part, so the provider reads "manual", and model and hash are empty.
        EXPECT_EQ((*made)->provider, "manual");
        EXPECT_EQ((*made)->model, "");
        EXPECT_EQ((*made)->source_inputs_hash, "");
        EXPECT_GT((*made)->generated_at_unix_seconds, 0);
        // Only the short summary is read out of the pasted text. The decisions listed in the first
        // case stay in the markdown and do not fill the structured field.
        EXPECT_EQ((*made)->structured, (records::SummaryStructured{c.tldr, {}, {}, {}, {}}));
        EXPECT_EQ((*made)->markdown, c.markdown);
        EXPECT_TRUE((*made)->user_edited);
        EXPECT_EQ(testing_support::read_file(f.file("summary.md")), c.markdown);
    }
    Fixture f;
    // Saving creates a missing summary but not a missing session: an unknown id is refused.
    EXPECT_FALSE(summary::save_summary_edit(f.app, "no-such-session", "x"));
}

TEST(GenerateSummary, Failures) {
    struct Case {
        const char* what;
        // Runs on a complete, working fixture and breaks one thing; one case first generates a
        // summary successfully.
        std::function<void(Fixture&, summary::SummaryRequest&)> setup;
        ErrorKind kind;
        std::string text;  // the detail, or its start when it ends in "..."
    };
    const std::string no_provider =
        "No AI provider configured. Pick one in Settings \u2192 Providers, or copy the transcript and paste it into any LLM yourself.";
    // Some rows fix which check wins. With no provider chosen and the vault locked, the answer is
    // about the provider. With a current summary and the vault locked, the call still fails,
    // although reusing the summary would need no key. A transcript that is not UTF-8, here the
    // single byte 0xFF, is answered like a missing one.
    const Case cases[] = {
        {"no transcript.md", [](Fixture& f, auto&) { fs::remove(f.file("transcript.md")); }, ErrorKind::Config,
         "session " + SESSION + ": no transcript.md \u2014 run transcribe + dedup first"},
        {"transcript.md not UTF-8", [](Fixture& f, auto&) { f.dir.write(f.rel("transcript.md"), "\xff"); }, ErrorKind::Config,
         "session " + SESSION + ": no transcript.md \u2014 run transcribe + dedup first"},
        {"no manifest", [](Fixture& f, auto&) { fs::remove(f.file("manifest.json")); }, ErrorKind::Config, "read manifest: ..."},
        {"no provider, vault locked", [](Fixture& f, auto&) { f.write_settings(std::nullopt); f.vault.clear(); }, ErrorKind::Config, no_provider},
        {"vault locked with a current summary", [](Fixture& f, auto&) { ASSERT_TRUE(f.generate()); f.vault.clear(); }, ErrorKind::VaultLocked, ""},
        {"groq without a key", [](Fixture&, auto& r) { r.provider = ProviderKind::groq; }, ErrorKind::Config, "GROQ_API_KEY not set and no vault entry"},
        {"tags.json unreadable", [](Fixture& f, auto&) { f.dir.write("profile/tags.json", "[}"); }, ErrorKind::Config, "parse tags.json: ..."},
        {"prompts.json unreadable", [](Fixture& f, auto&) { f.dir.write("profile/prompts.json", "{"); }, ErrorKind::Config, "parse prompts.json: ..."},
        {"provider error", [](Fixture& f, auto&) { f.fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(500, "down")}); },
         ErrorKind::Config, "summarize: emit_summary failed: ..."},
        {"summary.json does not parse", [](Fixture& f, auto&) { f.dir.write(f.rel("summary.json"), "{\"schema_version\":1}"); }, ErrorKind::Config,
         "parse summary.json: missing field `session_id` ..."},
    };
    // Removed for the whole test, since a key set on the machine that runs it would let the groq
    // case find one.
    app_core_test::ScopedEnv env{{"GROQ_API_KEY", std::nullopt}};
    for (const auto& c : cases) {
        Fixture f;
        summary::SummaryRequest request{SESSION};
        c.setup(f, request);
        // Counted after the setup, because the case with a current summary has already sent one
        // request by then.
        const auto sent = f.fake.request_count();
        // Also read after the setup. A missing file counts as empty text, so the comparison at the
        // end notices a summary.json that the failed call created.
        const auto json_before = fs::exists(f.file("summary.json")) ? testing_support::read_file(f.file("summary.json")) : "";
        auto r = f.generate(request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), c.kind) << c.what;
        // Three dots at the end mark a prefix: "read manifest: ..." is cut by 3 characters and
        // compared as "read manifest: ". The rest of such a message is left open.
        if (c.text.ends_with("...")) {
            EXPECT_TRUE(r.error().detail().starts_with(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << r.error().detail();
        } else {
            EXPECT_EQ(r.error().detail(), c.text) << c.what;
        }
        // The provider error is the one case that has to reach the provider; the others must fail
        // before a request goes out.
        if (std::string_view(c.what) != "provider error") {
            EXPECT_EQ(f.fake.request_count(), sent) << c.what;
        }
        const auto json_after = fs::exists(f.file("summary.json")) ? testing_support::read_file(f.file("summary.json")) : "";
        // A failed generation leaves the stored summary byte for byte as it was, including the one
        // that does not parse.
        EXPECT_EQ(json_after, json_before) << c.what;
    }
}

// A provider that echoes the key, or a run of 8 of its characters, in its 401 body: the command's
// answer, the log lines and the files of the profile hold none of it. A run of 7 is shown.
TEST(SummaryCommands, AKeyEchoedByTheProviderReachesNoAnswerLogOrFile) {
    const std::string key = "sk-Tevb/Dnq+JIRQIQ=9nDbiz";  // 25 characters
    struct Row {
        std::string echoed;
        std::string run;  // what of the key the answer holds, as it is
        bool withheld;
    };
    // The second row echoes the first 20 characters and the third the last 10. In the two rows
    // with an escaped slash the echo is "sk-Prov/K" once decoded, a run of 9, so it is withheld
    // although only 7 characters stand unescaped in a row. The last row has just those 7 and stays
    // visible.
    const std::vector<Row> rows{
        {key, key, true},
        {"token starts with sk-Prov/Key+SECRET=9", "sk-Prov/Key+SECRET=9", true},
        {"token ends with RET=9vWxyz", "RET=9vWxyz", true},
        {R"(token starts with sk-Prov\/K)", "sk-Prov", true},
        {"token starts with sk-Prov%2FK", "sk-Prov", true},
        {"token starts with sk-Prov", "sk-Prov", false},
    };
    for (const auto& row : rows) {
        Fixture f(ProviderKind::openai, key);
        // Put together as plain text so that the escapes in a row reach the client as written; a
        // JSON writer would escape the backslash again.
        const std::string body = R"({"error":{"message":"Incorrect API key provided: )" + row.echoed + R"("}})";
        f.fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(401, body)});
        app_core::events::EventBus bus;
        app_core::commands::Context ctx{f.app, f.vault, bus, nullptr, {}};
        app_core_test::LogCapture log;
        auto regenerated = app_core::commands::run_command("summary_regenerate", ctx, {{"sessionId", SESSION}, {"promptId", nullptr}});
        ASSERT_FALSE(regenerated);
        const std::string answer = regenerated.error().dump();
        EXPECT_EQ(answer.find(providers_http::CREDENTIAL_WITHHELD) != std::string::npos, row.withheld) << answer;
        // The log must hold the failure line; searching an empty log for the key would pass
        // without proving anything.
        ASSERT_FALSE(log.lines().empty());
        EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const auto& l) { return l.find("summary regenerate: failed for") != std::string::npos; }));
        if (!row.withheld) {
            EXPECT_NE(answer.find("Incorrect API key provided: token starts with sk-Prov"), std::string::npos) << answer;
            // The 7 characters are meant to be shown, so searching the log and the files for them
            // would prove nothing.
            continue;
        }
        EXPECT_EQ(answer.find(row.run), std::string::npos) << answer;
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(row.run), std::string::npos) << line;
        // The walk covers the whole profile and not just the session folder, since a failure could
        // leave its text in another file.
        for (const auto& e : fs::recursive_directory_iterator(f.app.profile_dir())) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(testing_support::read_file(e.path()).find(row.run), std::string::npos) << e.path();
        }
    }
}

// A forced generation replaces a summary.json that does not parse; one that stays locked is absent.
TEST(GenerateSummary, ForcedRegenerationAndLockedSummaryFile) {
    Fixture f;
    f.dir.write(f.rel("summary.json"), "not json");
    // The last field forces the generation. Without it a summary.json that does not parse is an
    // error, as the last case of the Failures test shows.
    ASSERT_TRUE(f.generate({SESSION, std::nullopt, std::nullopt, std::nullopt, true}));
    ASSERT_TRUE(summary::load_summary(f.app, SESSION).value());
    // The forced run left a readable summary with a fitting hash, so this unforced one reuses it
    // and the count stays at 1.
    ASSERT_TRUE(f.generate());
    EXPECT_EQ(f.fake.request_count(), 1u);

    const fs::path locked = f.file("summary.json");
    // Reports EACCES for each read of this one file and lets other steps and paths through with 0.
    // The seam stays in place until the end of the test, so the generation below meets it too.
    syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& p) { return step == syncsafe::seam::Step::Read && p == locked ? EACCES : 0; },
                                [](std::uint64_t) {});
    auto absent = summary::load_summary(f.app, SESSION);
    ASSERT_TRUE(absent);
    // A locked file is not reported as an error: the load succeeds and holds no summary.
    EXPECT_FALSE(*absent);
    // With no stored summary to be seen, even an unforced generation asks the provider again.
    ASSERT_TRUE(f.generate());
    EXPECT_EQ(f.fake.request_count(), 2u);
}

// Covers two special model values: an empty one, which is used as given, and the gateway's, which
// replaces whatever the request asks for.
TEST(GenerateSummary, EmptyModelAndTheGatewayModel) {
    Fixture f;
    // An empty string is not the same as no model. Without one the provider's default is used,
    // such as "local-model" in the first test; the empty string is sent and stored unchanged.
    auto made = f.generate({SESSION, std::nullopt, std::string()});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->model, "");
    EXPECT_EQ(f.last_body()["model"], "");

    Fixture gw(ProviderKind::tamsu_gateway);
    auto first = gw.generate({SESSION, std::nullopt, "gpt-asked"});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->model, "tamsu");
    EXPECT_EQ(gw.fake.requests().back().path, "/api/gateway/v1/chat/completions");
    EXPECT_EQ(gw.fake.requests().back().header("x-tamsu-task"), "summary");
    // Both requests end up with the model "tamsu", so the hash is the same and the stored summary
    // is reused although the asked names differ.
    auto again = gw.generate({SESSION, std::nullopt, "another"});
    ASSERT_TRUE(again);
    EXPECT_EQ(gw.fake.request_count(), 1u);
}

TEST(ProviderStatus, StateOfTheDefaultProvider) {
    // Set for the whole test, yet openai without a vault entry must still answer Missing: a key in
    // the environment does not count for this status.
    app_core_test::ScopedEnv env{{"OPENAI_API_KEY", "sk-env-only"}};
    struct Case {
        std::optional<ProviderKind> kind;
        std::optional<records::ProviderConfig> entry;
        bool unlocked;
        std::string json;
    };
    // The rows follow the order of the checks: no provider chosen, vault locked, key absent. An
    // empty key counts as absent, while ollama and the gateway are configured without any entry.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true,
         R"({"state":"None","provider":null,"hint":"No AI provider selected. Pick one in Settings → Providers, or use the Copy buttons to paste into an LLM yourself."})"},
        {ProviderKind::openai, std::nullopt, false, R"({"state":"VaultLocked","provider":"openai","hint":"Unlock the vault to check provider status."})"},
        {ProviderKind::openai, std::nullopt, true, R"({"state":"Missing","provider":"openai","hint":"Add an API key for openai in Settings → Providers."})"},
        {ProviderKind::anthropic, records::ProviderConfig{"", std::nullopt, std::nullopt}, true,
         R"({"state":"Missing","provider":"anthropic","hint":"Add an API key for anthropic in Settings → Providers."})"},
        {ProviderKind::groq, records::ProviderConfig{"k", std::nullopt, std::nullopt}, true, R"({"state":"Configured","provider":"groq","hint":null})"},
        {ProviderKind::ollama, std::nullopt, true, R"({"state":"Configured","provider":"ollama","hint":null})"},
        {ProviderKind::tamsu_gateway, std::nullopt, true, R"({"state":"Configured","provider":"tamsu_gateway","hint":null})"},
    };
    for (const auto& c : cases) {
        app_core_test::SummarySession s;
        s.write_settings(c.kind);
        if (c.unlocked) {
            // Storing a set of keys is what unlocks the vault, even when the set is empty.
            // Skipping this block leaves it locked.
            app_core::state::DecryptedKeys keys;
            // c.kind is read only when the row has an entry, and each row with an entry also names
            // a provider.
            if (c.entry) keys.providers[*c.kind] = *c.entry;
            s.vault.store_keys(keys);
        }
        app_core::events::EventBus bus;
        app_core::commands::Context ctx{s.app, s.vault, bus, nullptr, {}};
        auto answer = app_core::commands::run_command("summary_provider_status", ctx, Json::object());
        ASSERT_TRUE(answer);
        // Compared as text, so the order of the keys and the explicit nulls are checked along with
        // the values.
        EXPECT_EQ(app_core::commands::answer_value(*answer).dump(), c.json);
    }
}

// The commands: a hand edit and a regeneration each announce the change; the regeneration calls the
// provider although nothing changed and replaces the edit; its style falls back like the store's.
TEST(SummaryCommands, EditRegenerateAndLoad) {
    Fixture f;
    app_core::events::EventBus bus;
    std::vector<std::string> events;
    // Registered before the first command, so the list holds the payloads in the order they were
    // sent.
    bus.listen("library:changed", [&](std::string_view payload) { events.emplace_back(payload); });
    app_core::commands::Context ctx{f.app, f.vault, bus, nullptr, {}};
    auto run = [&](const char* name, Json args) { return app_core::commands::run_command(name, ctx, args); };
    // Turns success and failure alike into text, so that either can be compared with a literal.
    auto text = [](const app_core::commands::Answer& a) { return a ? app_core::commands::answer_value(*a).dump() : a.error().dump(); };

    // A meeting without a summary loads as null and not as an error.
    EXPECT_EQ(text(run("summary_load", {{"sessionId", SESSION}})), "null");
    // Called directly and not through a command, so it announces nothing; the single event checked
    // below comes from the edit.
    ASSERT_TRUE(f.generate());
    EXPECT_EQ(text(run("summary_save_edit", {{"sessionId", SESSION}, {"markdown", "edited"}})), "null");
    const std::string updated = R"({"kind":"updated","session_id":")" + SESSION + "\"}";
    EXPECT_EQ(events, std::vector<std::string>{updated});

    auto loaded = Json::parse(text(run("summary_load", {{"sessionId", SESSION}})));
    EXPECT_EQ(loaded["markdown"], "edited");
    EXPECT_EQ(loaded["user_edited"], true);
    std::vector<std::string> keys;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) keys.push_back(it.key());
    // Pins the number of fields in the answer, so adding or dropping one has to be reflected here.
    EXPECT_EQ(keys.size(), 9u);

    // The style does not exist, and the command falls back to the default one instead of failing.
    // The inputs are unchanged, so the second request shows that this command does not reuse the
    // stored summary.
    auto regenerated = run("summary_regenerate", {{"sessionId", SESSION}, {"promptId", "deleted-style"}});
    ASSERT_TRUE(regenerated) << regenerated.error().dump();
    const auto fresh = Json::parse(text(regenerated));
    EXPECT_EQ(fresh["user_edited"], false);
    EXPECT_EQ(f.fake.request_count(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{updated, updated}));
    // The edited file has been overwritten with the new text, so the file and the answer agree.
    EXPECT_EQ(testing_support::read_file(f.file("summary.md")), fresh["markdown"]);
    // The Summarizer's directive reached the provider.
    EXPECT_NE(f.last_user().find(summarize::builtin_presets().front().directive_md.substr(0, 60)), std::string::npos);

    // A failed regeneration answers Provider with its message and sends nothing.
    f.vault.clear();
    auto locked = run("summary_regenerate", {{"sessionId", SESSION}, {"promptId", nullptr}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error()["kind"], "Provider");
    EXPECT_EQ(locked.error()["message"], "provider: vault is locked");
    // Still two: a failed regeneration announces no change.
    EXPECT_EQ(events.size(), 2u);
    // The missing argument is refused before an edit is saved. This error is a plain JSON string,
    // hence the outer quotes, unlike the object with kind and message above.
    EXPECT_EQ(text(run("summary_save_edit", {{"sessionId", SESSION}})),
              "\"invalid args `markdown` for command `summary_save_edit`: command summary_save_edit missing required key markdown\"");
}
