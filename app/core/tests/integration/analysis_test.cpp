// Custom analyses against a loopback provider: which prompt runs, what reaches the provider, where the
// result is kept, and that the summary is never touched.
#include <gtest/gtest.h>

#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/common/registry.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "summarize/prompts.hpp"
#include "support/summary_session.hpp"
#include "testing/fake_provider.hpp"

namespace fs = std::filesystem;
namespace summary = app_core::commands::summary;
using app_core::error::ErrorKind;
using app_core_test::SESSION;
using records::ProviderKind;
using testing_support::FakeProvider;
using Json = nlohmann::json;

namespace {

// The provider's structured answer. The tests expect it rendered as markdown: exec_summary as the
// bold summary line, each section as a heading with its bullets, and nothing for the empty
// action_items.
const Json REPLY = Json::parse(R"({"exec_summary":"Release ships Friday.","sections":[{"heading":"Risks","bullets":true,"content":["Budget"]}],"action_items":[]})");

// A session with a ready provider configuration whose address points at the fake server. Commands
// run through ctx, and payloads of "library:changed" gather in events, so a test can prove that
// none were sent.
struct Fixture : app_core_test::SummarySession {
    FakeProvider fake;
    app_core::events::EventBus bus;
    std::vector<std::string> events;
    // Built from app, vault and bus, so it has to be declared after bus; app and vault come from
    // the base and exist by then.
    app_core::commands::Context ctx{app, vault, bus, nullptr, {}};

    // The base address ends in /v1 and the route is /v1/chat/completions, so the client under test
    // has to add the remaining path itself. The listener captures this, which ties it to the
    // fixture's address, and copies the payload because it arrives as a view.
    explicit Fixture(ProviderKind kind = ProviderKind::openai) {
        fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(REPLY.dump())});
        make(kind, records::ProviderConfig{"sk-a", std::nullopt, fake.base_url() + "/v1"});
        write_settings(kind, std::nullopt, "Mia");
        bus.listen("library:changed", [this](std::string_view p) { events.emplace_back(p); });
    }
    // Wraps the request under "req", the argument name the command expects, and goes through the
    // command table instead of calling the function directly.
    app_core::commands::Answer run(Json req) { return app_core::commands::run_command("run_analysis", ctx, {{"req", std::move(req)}}); }
    // The content of the second message in the latest request, which is the user prompt. At least
    // one request must have arrived, since back() needs an element.
    std::string user() const { return Json::parse(fake.requests().back().body)["messages"][1]["content"]; }
};

// Gives both outcomes as JSON text, so a failed assertion can print the error. A plain string
// error therefore comes out with its quotes.
std::string answer_text(const app_core::commands::Answer& a) {
    return a ? app_core::commands::answer_value(*a).dump() : a.error().dump();
}

}  // namespace

// Which prompt runs: a saved prompt wins over a directive; a typed directive runs as typed under
// "adhoc"; a classic prompt still gives the sectioned form; notes, tags and the user never go along.
TEST(RunAnalysis, ThePromptThatRunsAndWhatItIsGiven) {
    struct Case {
        const char* what;
        Json req;
        std::string prompt_id, prompt_name, style, slug;
    };
    // The expected names and directives come from the presets themselves, so rewording a preset
    // does not break the test. The positions matter: presets[0] is builtin:tamsu and presets[1] is
    // builtin:zoom.
    const auto presets = summarize::builtin_presets();
    const Case cases[] = {
        {"saved prompt wins over a directive", {{"session_id", SESSION}, {"prompt_id", "builtin:zoom"}, {"directive_md", "ignored"}},
         "builtin:zoom", presets[1].name, presets[1].directive_md, "builtin-zoom"},
        {"directive as typed", {{"session_id", SESSION}, {"prompt_id", nullptr}, {"directive_md", "  List the risks.  "}},
         "adhoc", "Ad Hoc", "  List the risks.  ", "adhoc"},
        {"classic prompt, sectioned output", {{"session_id", SESSION}, {"prompt_id", "builtin:tamsu"}},
         "builtin:tamsu", presets[0].name, presets[0].directive_md, "builtin-tamsu"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Taken before the run, because the check below is that the analysis neither creates nor
        // removes this file, whatever the session started with.
        const auto summary_before = fs::exists(f.file("summary.json"));
        auto a = f.run(c.req);
        ASSERT_TRUE(a) << c.what << ": " << answer_text(a);
        const auto answer = Json::parse(answer_text(a));
        EXPECT_EQ(answer["prompt_id"], c.prompt_id) << c.what;
        EXPECT_EQ(answer["prompt_name"], c.prompt_name) << c.what;
        // The heading is the session's title from the manifest.
        EXPECT_EQ(answer["markdown"], "# Weekly sync\n\n**Summary.** Release ships Friday.\n\n## Risks\n\n- Budget\n\n") << c.what;

        // Rebuilt with the real prompt builder from just the inputs an analysis may pass on.
        // Comparing the whole text means that any further input showing up in the prompt fails the
        // test.
        summarize::SummaryInputs want;
        want.session_id = SESSION;
        want.attendees = {{"Ana", records::AttendeeRole::other}};
        want.transcript = app_core_test::TRANSCRIPT;
        want.style_directive = c.style;
        want.title = "Weekly sync";
        want.style_envelope = records::PromptOutput::sectioned;
        EXPECT_EQ(f.user(), summarize::build_summary_user_prompt(want)) << c.what;
        // The field name in the request body shows that the sectioned form was asked for, also for
        // the classic prompt.
        EXPECT_NE(f.fake.requests().back().body.find("exec_summary"), std::string::npos) << c.what;

        // The file name is the prompt id with the colon turned into a dash: builtin:zoom is kept
        // as builtin-zoom.md, with the record beside it as .json.
        EXPECT_EQ(testing_support::read_file(f.file("analyses/" + c.slug + ".md")), answer["markdown"]) << c.what;
        auto stored = records::AnalysisResult::deserialize(testing_support::read_file(f.file("analyses/" + c.slug + ".json")));
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->prompt_id, c.prompt_id);
        // Loading must return the same answer as the run did. This command takes camelCase
        // arguments at the top level, unlike run_analysis with its nested snake_case request.
        EXPECT_EQ(Json::parse(answer_text(app_core::commands::run_command(
                      "analysis_load", f.ctx, {{"sessionId", SESSION}, {"promptId", c.prompt_id}}))),
                  answer)
            << c.what;
        EXPECT_EQ(fs::exists(f.file("summary.json")), summary_before) << c.what;
        EXPECT_FALSE(fs::exists(f.file("summary.md"))) << c.what;
        EXPECT_TRUE(f.events.empty()) << c.what;
    }
}

// Title and attendees come from the manifest. Without it the markdown begins at the summary line
// and the prompt has no attendee list, but the run still succeeds.
TEST(RunAnalysis, WithoutAManifestItRunsWithoutHeadingOrAttendees) {
    Fixture f;
    fs::remove(f.file("manifest.json"));
    auto a = summary::run_analysis(f.app, f.vault, {SESSION, std::nullopt, "Risks?"});
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->markdown, "**Summary.** Release ships Friday.\n\n## Risks\n\n- Budget\n\n");
    EXPECT_EQ(f.user().find("Attendees:"), std::string::npos);
}

TEST(RunAnalysis, Failures) {
    // setup spoils a working fixture just before the call. A text ending in "..." is compared as a
    // prefix, for messages whose tail is not fixed here.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setup;
        summary::RunAnalysisRequest request;
        ErrorKind kind;
        std::string text;
    };
    // Request fields left out of the braces take their defaults, so {SESSION} alone means neither
    // a prompt nor a directive. "Builtin:zoom" shows that ids are matched with their case.
    const Case cases[] = {
        {"vault locked, local provider", [](Fixture& f) { f.vault.clear(); }, {SESSION, "builtin:zoom"}, ErrorKind::VaultLocked, ""},
        {"no transcript", [](Fixture& f) { fs::remove(f.file("transcript.md")); }, {SESSION, "builtin:zoom"}, ErrorKind::Config,
         "session " + SESSION + ": no transcript.md (run transcribe first)"},
        {"blank directive", [](Fixture&) {}, {SESSION, std::nullopt, " \n\t "}, ErrorKind::Config, "provide a prompt_id or a non-empty directive"},
        {"nothing given", [](Fixture&) {}, {SESSION}, ErrorKind::Config, "provide a prompt_id or a non-empty directive"},
        {"unknown prompt", [](Fixture&) {}, {SESSION, "Builtin:zoom"}, ErrorKind::Config, "unknown prompt: Builtin:zoom (was it deleted?)"},
        {"no provider selected", [](Fixture& f) { f.write_settings(std::nullopt); }, {SESSION, "builtin:zoom"}, ErrorKind::Config,
         "No AI provider configured. Pick one in Settings \u2192 Providers."},
        {"provider fails", [](Fixture& f) { f.fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(500, "down")}); },
         {SESSION, "builtin:zoom"}, ErrorKind::Config, "analysis: emit_summary failed: ..."},
    };
    for (const auto& c : cases) {
        // The locked case uses a local provider to show that the vault is required there as well.
        // The std::string makes this a comparison of text, not of pointers.
        Fixture f(c.what == std::string("vault locked, local provider") ? ProviderKind::ollama : ProviderKind::openai);
        c.setup(f);
        auto r = summary::run_analysis(f.app, f.vault, c.request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), c.kind) << c.what;
        if (c.text.ends_with("..."))
            EXPECT_TRUE(r.error().detail().starts_with(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << r.error().detail();
        else
            EXPECT_EQ(r.error().detail(), c.text) << c.what;
        // Holds even when the provider fails, which is the latest point of failure in the table:
        // nothing is stored before a usable reply is in.
        EXPECT_FALSE(fs::exists(f.file("analyses"))) << c.what;
    }
}

// Follows one prompt id through its states: no record, a stored record, a damaged one and a fresh
// one after another run.
TEST(AnalysisLoad, NullUntilRunAndForACorruptRecord) {
    Fixture f;
    auto load = [&](const char* prompt) {
        return answer_text(app_core::commands::run_command("analysis_load", f.ctx, {{"sessionId", SESSION}, {"promptId", prompt}}));
    };
    EXPECT_EQ(load("builtin:pm"), "null");
    ASSERT_TRUE(f.run({{"session_id", SESSION}, {"prompt_id", "builtin:pm"}}));
    EXPECT_NE(load("builtin:pm"), "null");
    // JSON cut off in the middle. Loading treats it like a missing record and answers null, not an
    // error.
    f.dir.write(f.rel("analyses/builtin-pm.json"), "{\"prompt_id\":");
    EXPECT_EQ(load("builtin:pm"), "null");
    // Replaces the reply set by the constructor, so the markdown below can come from the second
    // run alone.
    f.fake.on("POST", "/v1/chat/completions",
              {testing_support::openai_chat_reply(R"({"exec_summary":"Second run.","sections":[],"action_items":[]})")});
    ASSERT_TRUE(f.run({{"session_id", SESSION}, {"prompt_id", "builtin:pm"}}));
    EXPECT_EQ(Json::parse(load("builtin:pm"))["markdown"], "# Weekly sync\n\n**Summary.** Second run.\n\n");
    // A prompt deleted from the store keeps its stored analysis.
    auto mine = app_core::commands::prompts::save_prompt(f.app.profile_dir(), {std::nullopt, "Mine", "Risks.", records::PromptOutput::classic});
    ASSERT_TRUE(mine);
    ASSERT_TRUE(f.run({{"session_id", SESSION}, {"prompt_id", mine->id}}));
    ASSERT_TRUE(app_core::commands::prompts::delete_prompt(f.app, mine->id));
    EXPECT_NE(load(mine->id.c_str()), "null");
    // Running needs the prompt itself, so it fails after the deletion, although the stored result
    // can still be loaded.
    auto gone = f.run({{"session_id", SESSION}, {"prompt_id", mine->id}});
    ASSERT_FALSE(gone);
    // The message carries the "config: " prefix of the error kind, which detail() in the test
    // above leaves out.
    EXPECT_EQ(gone.error()["message"], "config: unknown prompt: " + mine->id + " (was it deleted?)");
    // Bad arguments are refused before the analysis starts, and the error is a bare JSON string,
    // not an object with a message.
    EXPECT_EQ(answer_text(f.run({{"prompt_id", "x"}})), "\"invalid args `req` for command `run_analysis`: missing field `session_id`\"");
}
