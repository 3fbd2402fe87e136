// The library search and question answering as a page calls them through the dispatcher: the hits
// and their keys in order, the filters, and a question's pieces on the caller's channel with the end
// frame before the answer, over generated sessions, a generated embedding model and a loopback provider.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/settings.hpp"
#include "records/manifest_store.hpp"
#include "support/shell_app.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"

namespace {

using tamsu_app::test::keys_of;

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using records::ProviderKind;
using tamsu_app::test::outcome;
using tamsu_app::test::PendingCall;
using tamsu_app::test::ShellApp;

// The empty library test expects this text twice: as the answer field and as the joined channel
// frames.
const std::string NOTHING_INDEXED = "No transcripts indexed yet. Record + transcribe a meeting first.";

// Gives each test its own app, loopback provider and embedding model. Sessions are written
// straight to disk under the profile, while searches and questions go through the dispatcher. The
// vault holds no keys until provider() is called, which the refusal test relies on.
class SearchQa : public ::testing::Test {
protected:
    ShellApp s;
    testing_support::FakeProvider fake;
    // Optional because the folder is known only in SetUp, and a member so that the setting lasts
    // for the whole test instead of ending with SetUp.
    std::optional<testing_support::ScopedEnv> model;

    void SetUp() override {
        const fs::path dir = s.home.root / "embedder";
        ASSERT_TRUE(testing_support::onnx::write_embedder_model(dir));
        model.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"TAMSU_EMBED_DIR", dir.string()}});
    }

    // A session folder as the recorder leaves it, with the texts given.
    void session(const std::string& id, std::int64_t created, std::optional<std::string> title, std::vector<std::string> tags = {},
                 const std::string& transcript = "", const std::string& notes = "") {
        const fs::path f = s.profile() / "sessions" / id;
        fs::create_directories(f);
        records::SessionManifest m;
        m.session_id = id;
        m.created_at_unix_seconds = created;
        m.title = std::move(title);
        m.tag_ids = std::move(tags);
        ASSERT_TRUE(records::save_manifest(f, m));
        // Empty text writes no file at all, so a session can have just a transcript or just notes.
        if (!transcript.empty()) {
            ASSERT_TRUE(syncsafe::write(f / "transcript.md", transcript));
        }
        if (!notes.empty()) {
            ASSERT_TRUE(syncsafe::write(f / "notes.md", notes));
        }
    }
    // Three sessions one day (86400 s) apart, with overlaps chosen for the filters: "budget" is in
    // the title of a and the notes of c, t-eng is on b and c, and t-fin is on a and c. Changing a
    // text, tag or time here shifts the expected rows below.
    void library() {
        session("2026-03-01-a", 1772323200, "Quarterly budget review", {"t-fin"}, "# Meeting\n\n[00:00:05] **Alice:** the hiring plan waits\n\n");
        session("2026-03-02-b", 1772409600, "Standup", {"t-eng"}, "# Meeting\n\n[00:00:05] **Bob:** the deploy pipeline broke again\n\n");
        session("2026-03-03-c", 1772496000, "Design chat", {"t-eng", "t-fin"}, "", "Sketch the onboarding flow with the budget in mind");
    }
    // Stores the key entry and makes the kind the default for requests that name no provider. The
    // settings start from a fresh object, so nothing saved earlier is kept.
    void provider(ProviderKind kind, records::ProviderConfig config) {
        app_core::state::DecryptedKeys keys;
        keys.providers[kind] = std::move(config);
        s.vault->store_keys(keys);
        records::Settings settings;
        settings.default_summary_provider = kind;
        ASSERT_TRUE(app_core::settings::save_settings(settings, s.state->settings_path()));
    }
    // No key is given, and the base URL has no version path, yet the request is expected at
    // /v1/chat/completions. The Anthropic test passes a base that already ends in /v1.
    void ollama() { provider(ProviderKind::ollama, {std::nullopt, "m1", fake.base_url()}); }

    std::vector<std::string> hit_ids(const std::string& req) {
        const std::string answer = s.run("search_sessions", json{{"req", json::parse(req)}}.dump());
        // Parsing with exceptions off turns bad text into a discarded value, which is not an
        // array. Any answer of that sort comes back as one id in angle brackets, so the failed
        // comparison prints the error itself.
        const json hits = json::parse(answer, nullptr, false);
        if (!hits.is_array()) return {"<" + answer + ">"};
        std::vector<std::string> ids;
        for (const auto& h : hits) ids.push_back(h["session_id"]);
        return ids;
    }

    // Frames of channel 5 as recorded by the shell, and how many there were when the answer came.
    struct Asked {
        std::string answer;
        std::vector<json> frames;
        std::size_t frames_at_answer = 0;
    };
    // Builds the call by hand, since the number of frames has to be read at the moment the answer
    // arrives. The args must name channel 5 in onToken for frames to be found here.
    Asked ask(const json& args) {
        PendingCall pending;
        // Shared because the responder is moved into the dispatcher while this function still
        // needs the number.
        auto frames_at_answer = std::make_shared<std::size_t>(0);
        tamsu_app::Responder responder([this, p = pending.promise, frames_at_answer](tamsu_app::Answer a) {
            *frames_at_answer = s.payloads_of("channel:5").size();
            p->set_value(std::move(a));
        });
        tamsu_app::make_dispatcher(s.app)(tamsu_app::Invoke{"qa_ask_stream", tamsu_app::Payload{false, args.dump()}, std::move(responder), "main", true});
        Asked out;
        out.answer = pending.wait();
        // Read again after the answer, so a frame sent late makes this list longer than
        // frames_at_answer.
        for (const auto& p : s.payloads_of("channel:5")) out.frames.push_back(json::parse(p));
        out.frames_at_answer = *frames_at_answer;
        return out;
    }
    // Joins the pieces and checks the numbering on the way. Three pieces carry index 0, 1 and 2,
    // and the end frame at position 3 carries 3, the number of pieces before it. The checks are
    // EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    static std::string joined(const std::vector<json>& frames) {
        std::string text;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].contains("end")) {
                EXPECT_EQ(i + 1, frames.size()) << "the end frame comes last";
                EXPECT_EQ(frames[i]["end"], i);
                continue;
            }
            EXPECT_EQ(frames[i]["index"], i);
            text += frames[i]["message"].get<std::string>();
        }
        return text;
    }
};

TEST_F(SearchQa, SearchFindsTitleNotesAndTranscriptWordsNarrowedByTagsAndDates) {
    library();
    struct Row {
        std::string req;
        std::vector<std::string> ids;
    };
    // Requests are kept as raw JSON so that a null field and a left-out field stay different
    // inputs; both must mean no filter. Filters combine: "budget" alone finds c and a, and adding
    // t-eng drops a, which has only t-fin.
    const std::vector<Row> rows = {
        {R"({"query":"quarterly"})", {"2026-03-01-a"}},                          // title
        {R"({"query":"onboarding"})", {"2026-03-03-c"}},                         // notes
        {R"({"query":"pipeline"})", {"2026-03-02-b"}},                           // transcript
        {R"({"query":"budget"})", {"2026-03-03-c", "2026-03-01-a"}},             // newest first
        {R"({"query":"budget","tag_ids":["t-eng"]})", {"2026-03-03-c"}},
        {R"({"tag_ids":["t-fin"],"date_to":1772323200})", {"2026-03-01-a"}},     // inclusive bound
        {R"({"date_from":1772409600,"date_to":1772409600})", {"2026-03-02-b"}},
        {R"({"query":null,"tag_ids":null})", {"2026-03-03-c", "2026-03-02-b", "2026-03-01-a"}},
        {R"({"query":"nowhere"})", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(hit_ids(r.req), r.ids) << r.req;

    // ordered_json keeps the keys as they were sent, where plain json would sort them and hide a
    // changed order.
    const auto hits = ordered_json::parse(s.run("search_sessions", R"({"req":{"query":"onboarding"}})"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(keys_of(hits[0]), (std::vector<std::string>{"session_id", "title", "created_at_unix_seconds", "tag_ids", "snippet",
                                                          "match_source", "matches"}));
    EXPECT_EQ(hits[0]["match_source"], "notes");
    EXPECT_EQ(keys_of(hits[0]["matches"][0]), (std::vector<std::string>{"source", "snippet"}));

    // Only the first 61 characters are compared, up to "invali", so the rest of the message may
    // change without failing the test.
    EXPECT_EQ(outcome(s.run("search_sessions", R"({"req":{"date_from":"yesterday"}})")).substr(0, 61),
              "arg: invalid args `req` for command `search_sessions`: invali");
    EXPECT_EQ(outcome(s.run("search_sessions", "{}")),
              "arg: invalid args `req` for command `search_sessions`: command search_sessions missing required key req");
}

TEST_F(SearchQa, ABlankQuestionIsRefusedBeforeAnyFrameAndBadArgumentsAreArgumentErrors) {
    library();
    // The blank text includes U+3000, the ideographic space, so trimming ASCII whitespace alone
    // would let it through. No keys are stored yet the error is not VaultLocked, so the query is
    // checked before the vault.
    EXPECT_EQ(outcome(ask({{"req", {{"query", " \n\t\u3000\r\n "}}}, {"onToken", 5}}).answer), "Config: config: query is empty");
    EXPECT_TRUE(s.payloads_of("channel:5").empty());

    struct Row {
        json args;
        std::string expect;
    };
    // The vault is locked for all four rows, but only the last, with valid arguments, reports it.
    // Argument errors therefore have to be found first.
    const std::vector<Row> rows = {
        {{{"req", {{"query", "budget?"}, {"provider", "nope"}}}, {"onToken", 5}},
         "arg: invalid args `req` for command `qa_ask_stream`: unknown variant `nope`, expected one of `groq`, `openai`, `anthropic`, "
         "`lm_studio`, `ollama`, `tamsu_gateway`"},
        {{{"req", {{"query", "budget?"}}}}, "arg: invalid args `onToken` for command `qa_ask_stream`: command qa_ask_stream missing required key onToken"},
        {{{"req", {{"query", "budget?"}}}, {"onToken", nullptr}},
         "arg: invalid args `onToken` for command `qa_ask_stream`: expected a channel id, a whole number"},
        {{{"req", {{"query", "budget?"}}}, {"onToken", 5}}, "VaultLocked: vault is locked"},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(ask(r.args).answer), r.expect) << r.args.dump();
    // Covers the blank question and all the rows: none of them may reach the provider.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SearchQa, AnEmptyLibrarySendsTheFixedTextOnceThenTheEndFrame) {
    // A working provider is set up so that the fixed text can only come from the empty library,
    // and the request count at the end shows that the provider was not asked.
    ollama();
    const auto asked = ask({{"req", {{"query", "  what happened?  "}}}, {"onToken", 5}});
    // The query comes back trimmed. Comparing dumps makes the order of the keys part of the check.
    EXPECT_EQ(asked.answer, ordered_json({{"query", "what happened?"}, {"answer", NOTHING_INDEXED}, {"citations", json::array()},
                                          {"indexed_sessions", 0}, {"total_chunks", 0}})
                                .dump());
    EXPECT_EQ(joined(asked.frames), NOTHING_INDEXED);
    // One frame with the whole text at index 0, then the end frame carrying 1.
    EXPECT_EQ(asked.frames.size(), 2u);
    EXPECT_EQ(asked.frames_at_answer, 2u);
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SearchQa, StreamedPiecesJoinToTheAnswerAndTheEndFrameComesFirst) {
    library();
    ollama();
    // The spaces belong to the pieces, so trimming a piece or adding a separator would break the
    // joined text.
    const std::vector<std::string> pieces{"The hiring", " plan", " waits."};
    std::vector<std::string> chunks;
    for (const auto& p : pieces) chunks.push_back(testing_support::sse_token_line(p));
    // This marker closes the event stream in the OpenAI chat format.
    chunks.push_back("data: [DONE]\n\n");
    fake.on("POST", "/v1/chat/completions", {testing_support::sse_reply(chunks)});

    const auto asked = ask({{"req", {{"query", "hiring plan"}}}, {"onToken", 5}});
    const auto answer = ordered_json::parse(asked.answer, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << asked.answer;
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"query", "answer", "citations", "indexed_sessions", "total_chunks"}));
    EXPECT_EQ(answer["answer"], "The hiring plan waits.");
    EXPECT_EQ(joined(asked.frames), "The hiring plan waits.");
    EXPECT_EQ(asked.frames.size(), pieces.size() + 1);
    // All four frames, three pieces and the end, must be out before the answer, so a page can
    // close its stream before it handles the result.
    EXPECT_EQ(asked.frames_at_answer, pieces.size() + 1);
    EXPECT_EQ(answer["indexed_sessions"], 3);  // two transcripts and one session of notes
    // Indexing a const JSON array past its end is undefined, so an empty list has to stop the test
    // before the first citation is read.
    ASSERT_FALSE(answer["citations"].empty());
    // Session a comes first because its transcript is the one that speaks of the hiring plan.
    const auto& best = answer["citations"][0];
    EXPECT_EQ(best["session_id"], "2026-03-01-a");
    EXPECT_EQ(best["session_title"], "Quarterly budget review");
    EXPECT_EQ(keys_of(best), (std::vector<std::string>{"session_id", "session_title", "created_at_unix_seconds", "chunk_index", "start_ms",
                                                       "excerpt", "score"}));
    // The chat call is the only request, so finding the passages costs none at the provider. The
    // check also guards the index on the next line.
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(json::parse(fake.requests()[0].body)["max_tokens"], 4096);
}

TEST_F(SearchQa, TheAnthropicKindSendsOneFrame) {
    library();
    provider(ProviderKind::anthropic, {"sk-test", "claude-test", fake.base_url() + "/v1"});
    testing_support::FakeReply reply;
    // A plain JSON body and not an event stream, so the text arrives in one go.
    reply.body = R"({"content":[{"type":"text","text":"It waits for the budget."}]})";
    fake.on("POST", "/v1/messages", {reply});
    const auto asked = ask({{"req", {{"query", "hiring plan"}, {"provider", "anthropic"}}}, {"onToken", 5}});
    EXPECT_EQ(json::parse(asked.answer)["answer"], "It waits for the budget.");
    EXPECT_EQ(joined(asked.frames), "It waits for the budget.");
    // The whole text is a single piece at index 0, followed by an end frame carrying 1, so a page
    // reads it the same way as a streamed answer.
    EXPECT_EQ(asked.frames.size(), 2u);
    EXPECT_EQ(asked.frames_at_answer, 2u);
}

}  // namespace
