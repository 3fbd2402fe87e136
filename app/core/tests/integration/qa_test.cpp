// Question answering over real session folders with a generated embedding model: which sessions
// take part and in what order, when indexes are rebuilt, what reaches a loopback provider and the
// caller's channel, bad input, and two questions at once.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/commands/qa/index_worker.hpp"
#include "app_core/commands/qa/qa.hpp"
#include "app_core/settings.hpp"
#include "qa/qa_retrieval.hpp"
#include "embeddings/session_index.hpp"
#include "providers_http/seam.hpp"
#include "records/manifest_store.hpp"
#include "support/stub_finalize.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace qa = app_core::commands::qa;
using Json = nlohmann::json;
using records::ProviderKind;
using testing_support::FakeProvider;
using testing_support::FakeReply;

// The full path on the server. A base URL without "/v1", as ollama() stores it, still has to end
// up here.
const std::string CHAT_PATH = "/v1/chat/completions";
// The closing event of a chat stream. The blank line is part of it, since that is what ends a
// server-sent event.
const std::string DONE = "data: [DONE]\n\n";

// Paragraphs that the chunker keeps, each about `topic`, with stamps a minute apart.
std::string transcript(const std::string& topic, std::size_t paragraphs = 1) {
    // The heading yields no passage of its own, so a text with two paragraphs is expected to give
    // two chunks and the counts in the tests can be read straight from the argument.
    std::string s = "# Weekly meeting\n\n";
    // Paragraph 3 is stamped [00:03:00]. The padding keeps two digits up to 99 paragraphs; the
    // largest text built here has 20.
    for (std::size_t i = 0; i < paragraphs; ++i)
        s += "[00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00] **Alice:** we discussed the " + topic + " plan number " +
             std::to_string(i) + "\n\n";
    return s;
}

// Records what the caller of a question would receive. Fragments arrive as JSON string literals
// and are stored decoded, so tests compare plain text. The mutex guards the list because send and
// got may run on different threads.
struct Collector : app_core::commands::llm_stream::TokenChannel {
    std::mutex mutex;
    std::vector<std::string> fragments;
    // Optional hook that runs once a fragment is stored. It is tested before the call because
    // calling an empty std::function throws.
    std::function<void()> after_each;
    bool send(std::string_view json_string) override {
        {
            std::lock_guard lock(mutex);
            fragments.push_back(Json::parse(json_string).get<std::string>());
        }
        // Called after the lock is released, so the hook may itself call got() without locking the
        // same mutex twice.
        if (after_each) after_each();
        return true;
    }
    // Returns a copy made under the lock, so the caller can go on reading it while more fragments
    // arrive.
    std::vector<std::string> got() {
        std::lock_guard lock(mutex);
        return fragments;
    }
};

// Gives each test its own profile folder, a vault with no keys stored, a loopback server and a
// generated model. Member order matters: app builds its path from dir, so dir must be declared
// first, and it is destroyed last, after whatever still uses the folder.
class Qa : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    FakeProvider fake;
    // Optional so that use_model can end one override and begin another in the middle of a test.
    std::optional<testing_support::ScopedEnv> env;

    // The default model is in place before each test body; tests about a missing or different
    // model override the variable themselves.
    void SetUp() override {
        fs::create_directories(app.profile_dir());
        use_model({});
    }

    // Writes a model under `name` and points the variable at it. Loads made afterwards find the
    // new model, while indexes already built stay on disk, which the test with a wider model
    // relies on. A second name keeps the first model's files untouched.
    void use_model(testing_support::onnx::EmbedderModelOptions options, const std::string& name = "model") {
        ASSERT_TRUE(testing_support::onnx::write_embedder_model(dir / name, options));
        // The former override ends before the new one starts, so the two don't overlap.
        env.reset();
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"TAMSU_EMBED_DIR", (dir / name).string()}});
    }
    // Throws when loading fails, because the fatal ASSERT macros work only in functions that
    // return void. The test framework reports the exception as a failure of the test.
    embeddings::Embedder embedder() {
        auto e = embeddings::load_embedder();
        if (!e) throw std::runtime_error(e.error().message());
        return std::move(*e);
    }
    fs::path folder(const std::string& id) const { return app.profile_dir() / "sessions" / id; }
    // A session folder with a manifest and, when given, the text under `file`.
    fs::path session(const std::string& id, const std::string& text, const std::string& file = "transcript.md",
                     std::optional<std::string> title = std::nullopt, std::int64_t created = 1783036800) {
        const auto f = folder(id);
        fs::create_directories(f);
        records::SessionManifest m;
        m.session_id = id;
        // The default, 1783036800, is midnight UTC on July 3, 2026, the date that the prompt test
        // looks for.
        m.created_at_unix_seconds = created;
        m.title = title;
        EXPECT_TRUE(records::save_manifest(f, m));
        // An empty text writes no file at all, which leaves a folder with nothing to index rather
        // than one with an empty transcript.
        if (!text.empty()) {
            EXPECT_TRUE(syncsafe::write(f / file, text));
        }
        return f;
    }
    // Asks the application's own listing for the order instead of assuming a sorted one, so
    // expectations on tie-breaking and progress hold whatever that order is.
    std::vector<std::string> listing() const {
        std::vector<std::string> ids;
        const auto dirs = app_core::sessions::list_session_dirs(app.profile_dir() / "sessions");
        for (const auto& p : dirs.value()) ids.push_back(p.filename().string());
        return ids;
    }
    // For tests that expect success: an error becomes an exception that carries its message. Tests
    // about failures call retrieve_excerpts directly.
    qa::RetrievalResult retrieve(std::string_view question, std::uint32_t top_k = qa::QA_TOP_K) {
        auto r = qa::retrieve_excerpts(app, question, top_k);
        if (!r) throw std::runtime_error(r.error().message());
        return std::move(*r);
    }
    // Sets up both halves that resolving needs: the entry in the unlocked vault, and the saved
    // setting that picks this kind as the default.
    void provider(ProviderKind kind, records::ProviderConfig config) {
        app_core::state::DecryptedKeys keys;
        keys.providers[kind] = std::move(config);
        vault.store_keys(keys);
        records::Settings settings;
        settings.default_summary_provider = kind;
        ASSERT_TRUE(app_core::settings::save_settings(settings, app.settings_path()));
    }
    // No key is needed for this kind, so a model name and the server's address are enough.
    void ollama() { provider(ProviderKind::ollama, {std::nullopt, "m1", fake.base_url()}); }
    // Queues one reply made of one event per token and the closing event. With `paced` set, the
    // server holds back each next piece until the test calls advance().
    void stream(const std::vector<std::string>& tokens, bool paced = false) {
        std::vector<std::string> chunks;
        for (const auto& t : tokens) chunks.push_back(testing_support::sse_token_line(t));
        chunks.push_back(DONE);
        auto reply = testing_support::sse_reply(chunks);
        reply.paced = paced;
        fake.on("POST", CHAT_PATH, {reply});
    }
    std::expected<qa::QaAnswer, app_core::error::AppError> ask(const std::string& query, Collector& channel) {
        return qa::ask_stream(app, vault, {query, std::nullopt}, channel);
    }
    // Keeps the order and the repeats: a session with two cited passages appears twice.
    std::vector<std::string> cited_ids(const std::vector<qa::Citation>& citations) {
        std::vector<std::string> ids;
        for (const auto& c : citations) ids.push_back(c.session_id);
        return ids;
    }
};

// ---- the edge list ----

TEST_F(Qa, NoSessionsGivesTheFixedAnswerOnceAfterTheProviderWasResolved) {
    // Pins the order of the checks. Without a provider the question fails, although there is
    // nothing to search anyway; once a provider is set, the fixed answer comes back without a
    // request to it.
    session("empty", "");  // a folder without transcript.md or notes.md
    vault.store_keys({});  // unlocked, with no provider stored or chosen
    Collector channel;
    auto unresolved = ask("what happened?", channel);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().message(), "config: No AI provider configured. Pick one in Settings → Providers.");

    ollama();
    auto answer = ask("  what happened?  ", channel);
    ASSERT_TRUE(answer) << answer.error().message();
    // The question is reported without its outer blanks, and there are no citations, indexed
    // sessions or chunks.
    EXPECT_EQ(*answer, (qa::QaAnswer{"what happened?", std::string(qa::NOTHING_INDEXED_ANSWER), {}, 0, 0}));
    // The same channel served the failed question before, so a single fragment also shows that the
    // failure sent nothing.
    EXPECT_EQ(channel.got(), std::vector<std::string>{std::string(qa::NOTHING_INDEXED_ANSWER)});
    EXPECT_EQ(fake.request_count(), 0u);
}

// The user is told what is missing and where to look, not a file's path.
TEST_F(Qa, WithoutAModelEvenAnEmptyLibraryFails) {
    // There are no sessions here, so the fixed answer would be possible, but the model is looked
    // for first. Otherwise a user without a model would be told that nothing is indexed.
    fs::create_directories(dir / "no-model");
    testing_support::ScopedEnv none{{"TAMSU_EMBED_DIR", (dir / "no-model").string()}};
    auto r = qa::retrieve_excerpts(app, "anything", 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config: " + std::string(qa::SEARCH_MODEL_MISSING));
    EXPECT_EQ(r.error().friendly(), qa::SEARCH_MODEL_MISSING);
    // The same error has to come through the whole question path, with a working provider
    // configured.
    ollama();
    Collector channel;
    EXPECT_EQ(ask("anything", channel).error().message(), "config: " + std::string(qa::SEARCH_MODEL_MISSING));
}

// A model a user's download script put into the profile is found with no variable, and an empty or
// half-filled folder named by the variable never hides it.
TEST_F(Qa, TheProfilesModelIsFoundBeforeTheVariablesIncompleteFolder) {
    session("s1", "We should review the hiring budget of the sales team next week");
    // The variable names a folder that exists and holds a model.onnx but no tokenizer. Testing for
    // the folder or for that one file would wrongly choose it.
    fs::create_directories(dir / "half");
    ASSERT_TRUE(syncsafe::write(dir / "half" / "model.onnx", "no tokenizer beside it"));
    testing_support::ScopedEnv half{{"TAMSU_EMBED_DIR", (dir / "half").string()}};
    ASSERT_TRUE(testing_support::onnx::write_embedder_model(app.profile_dir() / "models" / "embeddings"));
    auto r = qa::retrieve_excerpts(app, "hiring budget", 8);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->citations.size(), 1u);
    EXPECT_EQ(r->citations[0].session_id, "s1");
}

TEST_F(Qa, ANotesOnlySessionIsCited) {
    session("notes", "We should review the hiring budget of the sales team next week", "notes.md", "Plan");
    const auto r = retrieve("hiring budget");
    ASSERT_EQ(r.citations.size(), 1u);
    EXPECT_EQ(r.citations[0].session_id, "notes");
    EXPECT_EQ(r.citations[0].excerpt, "We should review the hiring budget of the sales team next week");
    // The text has no time stamp, so there is no start time to report. One paragraph makes one
    // chunk.
    EXPECT_FALSE(r.citations[0].start_ms);
    EXPECT_EQ(r.indexed_sessions, 1u);
    EXPECT_EQ(r.total_chunks, 1u);
}

TEST_F(Qa, AnEditedTranscriptIsReindexedBeforeScoring) {
    // The first question builds an index with two chunks. After the edit there must be three in
    // total and not five: the new index replaces the old one instead of adding to it.
    const auto f = session("s1", transcript("budget", 2));
    ASSERT_EQ(retrieve("budget").citations.size(), 2u);
    const std::string edited = transcript("garden", 3);
    ASSERT_TRUE(syncsafe::write(f / "transcript.md", edited));
    const auto r = retrieve("garden");
    ASSERT_EQ(r.citations.size(), 3u);
    for (const auto& c : r.citations) EXPECT_NE(c.excerpt.find("garden"), std::string::npos) << c.excerpt;
    EXPECT_EQ(r.total_chunks, 3u);
    EXPECT_TRUE(embeddings::index_is_current(f, edited));

    // A text that gives no passage leaves the session out: its older index no longer matches.
    ASSERT_TRUE(syncsafe::write(f / "transcript.md", "# Only a heading\n\nok"));
    // Equality with a default result covers the citations and both counts. The index with three
    // garden passages is still a possible source here, and using it would cite text that is no
    // longer in the file.
    EXPECT_EQ(retrieve("garden"), qa::RetrievalResult{});
}

TEST_F(Qa, EqualScoresAcrossSessionsComeInListingOrder) {
    // The same text in four folders gives equal scores, so the tie-break alone decides the order.
    // The folders are made in an order that is neither ascending nor descending, so a plain sort
    // by id can't match the order of creation.
    for (const auto* id : {"m", "c", "x", "a"}) session(id, transcript("travel"));
    const auto r = retrieve("travel plan");
    ASSERT_EQ(r.citations.size(), 4u);
    EXPECT_EQ(cited_ids(r.citations), listing());
    // Exact comparison is meant: if the scores differed even slightly, the check above would not
    // be testing ties.
    for (const auto& c : r.citations) EXPECT_EQ(c.score, r.citations[0].score);
}

TEST_F(Qa, TwentyPassagesGiveTheBestEightAndFiveGiveAllFive) {
    struct Case {
        std::size_t per_session;
        std::size_t cited;
    };
    // Ten passages in each of two sessions make 20, cut to the limit of 8. Two in each plus one
    // more session make 5, under the limit, so nothing is cut or padded.
    for (const auto& c : {Case{10, 8}, Case{2, 5}}) {
        // Clears the first case's folders; their passages would otherwise count in the second.
        fs::remove_all(app.profile_dir() / "sessions");
        session("budget", transcript("budget review", c.per_session));
        session("music", transcript("music holiday", c.per_session));
        if (c.cited == 5) session("one", transcript("kitchen", 1));
        const auto r = retrieve("budget review plan");
        ASSERT_EQ(r.citations.size(), c.cited);
        // The total covers what was searched, not what was cited: 20 in the first case, where 8
        // are returned.
        EXPECT_EQ(r.total_chunks, c.per_session * 2 + (c.cited == 5 ? 1 : 0));
        for (std::size_t i = 1; i < r.citations.size(); ++i) EXPECT_GE(r.citations[i - 1].score, r.citations[i].score) << i;
        EXPECT_EQ(r.citations[0].session_id, "budget");
    }
}

TEST_F(Qa, MissingStartTimeAndUnreadableManifest) {
    // Two paragraphs, one with a stamp and one without, make two chunks. The manifest is then
    // overwritten with broken JSON, which must cost the session its title and date but not its
    // place in the results.
    const auto f = session("s-broken", "Plain notes about the weather in the office\n\n[00:01:05] the weather report again");
    ASSERT_TRUE(syncsafe::write(f / "manifest.json", "{not json"));
    const auto r = retrieve("weather office");
    ASSERT_EQ(r.citations.size(), 2u);
    // Which passage scores higher is left open, so the one without a stamp is found by its missing
    // start time.
    const auto& plain = r.citations[0].start_ms ? r.citations[1] : r.citations[0];
    EXPECT_FALSE(plain.start_ms);
    EXPECT_FALSE(plain.session_title);
    EXPECT_FALSE(plain.created_at_unix_seconds);
    const std::vector<qa::Citation> one = {plain};
    // The prompt falls back to the session id as title and leaves the date and time empty. The
    // JSON form below writes null for the same fields instead of dropping them, so a reader finds
    // the same set of keys.
    EXPECT_NE(qa::build_qa_prompt("q", one).find("session=\"s-broken\" title=\"s-broken\" date=\"\" timestamp=\"\">"), std::string::npos);
    EXPECT_NE(qa::write_citation(plain).find(R"("session_title":null,"created_at_unix_seconds":null,"chunk_index":0,"start_ms":null)"),
              std::string::npos);
}

// ---- against a loopback provider ----

TEST_F(Qa, AStreamedAnswerArrivesPieceByPieceAndTheRequestIsExact) {
    session("s1", transcript("budget", 2), "transcript.md", "Budget sync");
    ollama();
    // A paced reply proves that the client streams. One that waited for the whole body before
    // calling the channel would never trigger advance(), and the second piece would stay unsent.
    stream({"The budget", " was", " approved."}, true);
    Collector channel;
    // The next piece is released only after this one reached the channel.
    channel.after_each = [&] { fake.advance(); };
    auto answer = ask(" budget? ", channel);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(channel.got(), (std::vector<std::string>{"The budget", " was", " approved."}));
    EXPECT_EQ(answer->answer, "The budget was approved.");
    EXPECT_EQ(answer->query, "budget?");
    ASSERT_EQ(answer->citations.size(), 2u);
    EXPECT_EQ(answer->indexed_sessions, 1u);

    ASSERT_EQ(fake.request_count(), 1u);
    const auto body = Json::parse(fake.requests()[0].body);
    EXPECT_EQ(body["max_tokens"], 4096);
    // The expected prompt is rebuilt from the citations in the answer, which shows that the
    // passages reported to the user are the ones the provider was given. The question goes in
    // trimmed, as "budget?".
    EXPECT_EQ(body["messages"], Json::array({{{"role", "system"}, {"content", std::string(qa::QA_SYSTEM_PROMPT)}},
                                             {{"role", "user"}, {"content", qa::build_qa_prompt("budget?", answer->citations)}}}));
    // The check stops at "00:0" because either paragraph may come first, and both 00:00:00 and
    // 00:01:00 begin that way.
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("title=\"Budget sync\" date=\"Jul 3, 2026\" timestamp=\"00:0"),
              std::string::npos);
}

// This kind replies with one JSON body instead of a stream, so the channel gets the complete text
// as a single fragment. The system prompt travels in its own field and not as the first message.
TEST_F(Qa, AnthropicAnswersOnceInOnePiece) {
    session("s1", transcript("budget"));
    provider(ProviderKind::anthropic, {"sk-test", "claude-test", fake.base_url() + "/v1"});
    FakeReply reply;
    reply.body = R"({"content":[{"type":"text","text":"Approved, see [Budget]."}]})";
    fake.on("POST", "/v1/messages", {reply});
    Collector channel;
    auto answer = ask("budget?", channel);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(channel.got(), std::vector<std::string>{"Approved, see [Budget]."});
    EXPECT_EQ(answer->answer, "Approved, see [Budget].");
    ASSERT_EQ(fake.request_count(), 1u);
    const auto body = Json::parse(fake.requests()[0].body);
    EXPECT_EQ(body["system"], std::string(qa::QA_SYSTEM_PROMPT));
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["messages"], Json::array({{{"role", "user"}, {"content", qa::build_qa_prompt("budget?", answer->citations)}}}));
}

TEST_F(Qa, AStreamBrokenInTheMiddleFailsAndKeepsWhatWasSent) {
    // Shortens the wait on the stalled reply. It has to be in force before the question is asked.
    providers_http::seam::ScopedTimeLimit limit(std::chrono::seconds(3));
    session("s1", transcript("budget"));
    ollama();
    auto reply = testing_support::sse_reply({testing_support::sse_token_line("Half"), testing_support::sse_token_line(" an")});
    // The server goes silent after two tokens, with no closing event, so the end of the answer
    // can't be mistaken for a normal finish.
    reply.stall = FakeReply::Stall::InsideBody;
    fake.on("POST", CHAT_PATH, {reply});
    Collector channel;
    auto answer = ask("budget?", channel);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), app_core::error::ErrorKind::Provider);
    EXPECT_TRUE(answer.error().detail().starts_with("stream read: ")) << answer.error().detail();
    // Fragments already delivered aren't taken back, so a caller must expect some text followed by
    // an error.
    EXPECT_EQ(channel.got(), (std::vector<std::string>{"Half", " an"}));
}

TEST_F(Qa, Http401GivesTheStatusTextForQa) {
    session("s1", transcript("budget"));
    ollama();
    fake.on("POST", CHAT_PATH, {testing_support::status_reply(401, "bad key")});
    Collector channel;
    auto answer = ask("budget?", channel);
    ASSERT_FALSE(answer);
    // Only the start is compared, which leaves the tail of the message open. The wording has to
    // name Q&A, since that is the action the user took.
    EXPECT_TRUE(answer.error().message().starts_with("provider: Q&A failed: the API key was rejected (unauthorized)"))
        << answer.error().message();
    EXPECT_TRUE(channel.got().empty());
}

// ---- real session folders ----

TEST_F(Qa, FinalizedSessionsAnswerFromTheOneWhoseWordsWereAsked) {
    // The three sessions share no telling words, so the top citation depends on the text that
    // finalizing wrote. A question about the garden must lead to S2 and one about the kitchen to
    // S3.
    const std::vector<std::pair<std::string, std::string>> meetings = {
        {"S1", "the budget review starts now"}, {"S2", "our garden holiday plans are ready"}, {"S3", "the kitchen music contract is signed"}};
    for (const auto& [id, words] : meetings) {
        const auto f = app_core_test::make_session(app.profile_dir(), id, 2, 4);
        // The title is set before finalizing, so finding "Meeting S2" later also shows that
        // finalizing kept it. An empty string from the next call means success.
        ASSERT_TRUE(records::update_manifest(f, [&](records::SessionManifest& m) { m.title = "Meeting " + id; }));
        ASSERT_EQ(app_core_test::finalize_with_stub_words(app, vault, id, words), "");
    }
    // One embedder serves both questions so that its run counter can be compared between them.
    auto e = embedder();
    auto first = qa::retrieve_with(app, e, "garden holiday plans", qa::QA_TOP_K);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_FALSE(first->citations.empty());
    const auto& top = first->citations[0];
    EXPECT_EQ(top.session_id, "S2");
    EXPECT_EQ(top.session_title, "Meeting S2");
    EXPECT_EQ(top.created_at_unix_seconds, 1700000000);
    ASSERT_TRUE(top.start_ms);
    EXPECT_NE(top.excerpt.find("garden holiday plans"), std::string::npos) << top.excerpt;
    // Cuts the stamp out of an excerpt that begins with it. In "[00:00:02] words" the closing
    // bracket is at index 9, so 8 characters from index 1 give "00:00:02". The prompt must show
    // that same time.
    const auto stamp = top.excerpt.substr(1, top.excerpt.find(']') - 1);
    const std::vector<qa::Citation> one = {top};
    EXPECT_NE(qa::build_qa_prompt("q", one).find("title=\"Meeting S2\" date=\"Nov 14, 2023\" timestamp=\"" + stamp + "\">"), std::string::npos)
        << qa::build_qa_prompt("q", one);
    EXPECT_EQ(first->indexed_sessions, 3u);

    // The first question has already indexed the three sessions, so the second should run the
    // model once. A larger difference would mean that passages were embedded again.
    const auto runs = e.run_count();
    auto second = qa::retrieve_with(app, e, "kitchen music contract", qa::QA_TOP_K);
    ASSERT_TRUE(second);
    EXPECT_EQ(e.run_count() - runs, 1u) << "only the question is embedded";
    EXPECT_EQ(second->citations.at(0).session_id, "S3");
}

// ---- bad input ----

TEST_F(Qa, ATornIndexIsRebuiltAndCited) {
    // The text stays the same, so matching it against the index is not enough: damage in either
    // file has to be noticed too. Half of the bytes are cut off to imitate a write that stopped
    // midway.
    for (const std::string file : {"chunks.json", "embeddings.bin"}) {
        const auto f = session("s1", transcript("budget", 2));
        ASSERT_EQ(retrieve("budget").citations.size(), 2u);
        auto bytes = *syncsafe::read(f / file);
        ASSERT_TRUE(syncsafe::write(f / file, bytes.substr(0, bytes.size() / 2)));
        const auto r = retrieve("budget");
        EXPECT_EQ(r.citations.size(), 2u) << file;
        EXPECT_TRUE(embeddings::index_is_current(f, transcript("budget", 2))) << file;
        // The next round cuts the other file and must start from a folder that has no index.
        fs::remove_all(f);
    }
}

TEST_F(Qa, AnIndexThatCannotBeWrittenLeavesItsSessionOutWithAWarning) {
    session("good", transcript("budget"));
    const auto locked = session("locked", transcript("budget review"));
    testing_support::LogLines log(logging::Level::Warn);
    // The index files of one folder cannot be written (tests run as root, where permissions never fail).
    syncsafe::seam::Scoped read_only([&](syncsafe::seam::Step step, const fs::path& p) {
        // Matching by prefix also covers temporary files such as chunks.json.tmp, whichever step
        // would fail first. Reads, other files and other folders return 0 and go through, so the
        // session is still found and its text read.
        const auto name = p.filename().string();
        const bool index_file = name.starts_with("chunks.json") || name.starts_with("embeddings.bin");
        return step != syncsafe::seam::Step::Read && p.parent_path() == locked && index_file ? EROFS : 0;
    });
    const auto r = retrieve("budget review");
    // One unwritable folder must not fail the question. Its session is missing from both the
    // citations and the count, and the warning is how a maintainer learns about it.
    EXPECT_EQ(cited_ids(r.citations), std::vector<std::string>{"good"});
    EXPECT_EQ(r.indexed_sessions, 1u);
    const auto warned = log.matching("qa: indexing ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARN app_core::commands::qa qa: indexing " + locked.string() + " failed: write index: io: "))
        << warned[0];
}

// A model of another width: a new session's passages fail to embed (warned, left out), and the
// question itself, needed for the session indexed before, cannot be embedded either.
TEST_F(Qa, AFailedEmbeddingIsWarnedAndAQuestionThatCannotBeEmbeddedFails) {
    // Indexed while the model still gave 384 values per passage. Its text doesn't change, so this
    // index still counts as current after the switch to 768, and the question has to be embedded
    // to search it.
    session("old", transcript("budget"));
    ASSERT_EQ(retrieve("budget").citations.size(), 1u);
    testing_support::onnx::EmbedderModelOptions wide;
    wide.width = 768;
    use_model(wide, "wide");
    const auto fresh = session("fresh", transcript("budget review"));
    testing_support::LogLines log(logging::Level::Warn);
    auto r = qa::retrieve_excerpts(app, "budget review", 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config: embed query: decode: unexpected embed dim 768 (want 384)");
    // Exactly one warning, for the new session. "old" isn't in the list because it was not
    // embedded again.
    EXPECT_EQ(log.matching("qa: indexing "),
              std::vector<std::string>{"WARN app_core::commands::qa qa: indexing " + fresh.string() +
                                       " failed: encode_batch: decode: unexpected embed dim 768 (want 384)"});
}

// Shows which error wins when several apply: a blank question before the locked vault, and the
// locked vault before the missing model. No keys are stored here, so the vault stays locked
// throughout.
TEST_F(Qa, BlankQuestionAndLockedVault) {
    const auto f = session("s1", transcript("budget"));
    Collector channel;
    EXPECT_EQ(ask("  \t\n ", channel).error().message(), "config: query is empty");
    // Locked, and no model either: the lock is reported, and no session was indexed.
    testing_support::ScopedEnv none{{"TAMSU_EMBED_DIR", (dir / "absent").string()}};
    EXPECT_EQ(ask("budget?", channel).error().message(), "vault is locked");
    // The question stopped at the lock, before any index was written.
    EXPECT_FALSE(fs::exists(f / "chunks.json"));
    EXPECT_TRUE(channel.got().empty());
}

// The mend: passages whose vectors are NaN rank after every number, in listing order, and the
// answer goes on.
TEST_F(Qa, ANanProducingModelAnswersWithThosePassagesLast) {
    // Passages with "pizza" get NaN vectors. NaN compares false with every number, so sorting by a
    // plain comparison of scores would break the ordering rules that std::sort depends on. The
    // order needs a rule of its own for NaN.
    testing_support::onnx::EmbedderModelOptions nan_model;
    nan_model.nan_for = "pizza";
    use_model(nan_model, "nan-model");
    session("a-pizza", transcript("budget review pizza", 2));
    session("b-plain", transcript("holiday", 1));
    session("c-pizza", transcript("pizza", 1));
    // The limit of 10 is above the four passages, so the ones with NaN can't drop out of the
    // result and have to show their place.
    const auto r = retrieve("budget review plan", 10);
    ASSERT_EQ(r.citations.size(), 4u);
    EXPECT_EQ(r.citations[0].session_id, "b-plain");
    EXPECT_FALSE(std::isnan(r.citations[0].score));
    std::vector<std::string> nan_ids;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(std::isnan(r.citations[i].score)) << i;
        nan_ids.push_back(r.citations[i].session_id);
    }
    // Repeats a session's id once per NaN passage, in listing order: a-pizza twice, c-pizza once,
    // b-plain not at all.
    std::vector<std::string> expected;
    for (const auto& id : listing())
        for (int n = 0; n < (id == "a-pizza" ? 2 : id == "c-pizza" ? 1 : 0); ++n) expected.push_back(id);
    EXPECT_EQ(nan_ids, expected);
    // JSON has no NaN, so the score is written as null to keep the output valid.
    EXPECT_NE(qa::write_retrieval_result(r).find("\"score\": null"), std::string::npos);

    ollama();
    stream({"ok"});
    Collector channel;
    auto answer = ask("budget review plan", channel);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->citations.size(), 4u);
}

TEST_F(Qa, TwoQuestionsAtOnceOnALibraryNeverIndexed) {
    // Keeps each folder with the text it was given, so that the finished indexes can be checked
    // against it after both threads are done.
    std::vector<std::pair<fs::path, std::string>> texts;
    for (const auto* topic : {"budget", "hiring", "travel", "garden", "music", "kitchen"})
        texts.emplace_back(session(std::string("s-") + topic, transcript(topic, 20)), transcript(topic, 20));
    // Each thread fills its own variable and both are read after the joins, so they need no lock.
    // The library has no index yet, which makes both threads build the same six at the same time.
    std::optional<std::expected<qa::RetrievalResult, app_core::error::AppError>> a, b;
    std::thread ta([&] { a = qa::retrieve_excerpts(app, "travel plan", 8); });
    std::thread tb([&] { b = qa::retrieve_excerpts(app, "travel plan", 8); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && *a) << a->error().message();
    ASSERT_TRUE(b && *b) << b->error().message();
    // Equal in citations, order and counts. Six sessions of 20 paragraphs make 120 chunks; a
    // thread that had read a half-written index would differ or come up short.
    EXPECT_EQ(**a, **b);
    EXPECT_EQ((*a)->indexed_sessions, 6u);
    EXPECT_EQ((*a)->total_chunks, 120u);
    for (const auto& [f, text] : texts) {
        EXPECT_TRUE(embeddings::index_is_current(f, text)) << f;
        // A leftover temporary file would point to a write that one thread began and did not
        // complete.
        EXPECT_FALSE(fs::exists(f / "chunks.json.tmp")) << f;
    }
}

// ---- indexes built ahead by the background worker ----

TEST_F(Qa, TheWorkerIndexesAheadSoTheFirstQuestionOnlyReads) {
    session("a", transcript("budget", 3));
    session("b", transcript("travel", 2));
    session("n", "Notes about the garden plan for the spring", "notes.md");
    // Has nothing to index and is counted as current, neither built nor failed.
    session("empty", "");
    {
        qa::IndexWorker worker(app.profile_dir(), qa::IndexWorker::Options{.lowest_priority = false});
        worker.request_all();
        worker.wait_idle();
        EXPECT_EQ(worker.counts(), (qa::IndexWorkerCounts{.built = 3, .current = 1, .failed = 0}));
        // Asked again, every index is current and nothing is embedded.
        worker.request_all();
        worker.wait_idle();
        // Counts add up over the worker's life: the second round finds the three indexes and the
        // empty folder current, so 1 becomes 5 while built stays at 3.
        EXPECT_EQ(worker.counts(), (qa::IndexWorkerCounts{.built = 3, .current = 5, .failed = 0}));
    }
    for (const auto* id : {"a", "b"}) EXPECT_TRUE(fs::exists(folder(id) / "embeddings.bin")) << id;

    // The question runs the model once, for itself, and says no indexing took place.
    const auto model = embedder();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    // The progress callback reports sessions that still have to be indexed. With the worker's
    // indexes in place it must stay silent, and the single model run is the question itself.
    const auto r = qa::retrieve_with(app, model, "travel plan", qa::QA_TOP_K, [&](std::uint32_t d, std::uint32_t t) { progress.emplace_back(d, t); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->indexed_sessions, 3u);
    EXPECT_EQ(model.run_count(), 1u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(Qa, TheWorkerLeavesATextPastWhatAnIndexTakesUnreadWithOneWarning) {
    session("a", transcript("budget", 2));
    const auto big = session("big", transcript("travel", 2));
    // Grows the file to one byte over the limit without writing 16 MiB of text. The message rounds
    // to one decimal, which is why it says 16.0 MiB and still "over".
    fs::resize_file(big / "transcript.md", embeddings::MAX_INDEXED_TEXT_BYTES + 1);
    testing_support::LogLines log(logging::Level::Warn);
    qa::IndexWorker worker(app.profile_dir(), qa::IndexWorker::Options{.lowest_priority = false});
    worker.request_all();
    worker.wait_idle();
    // The large file counts as failed without holding up the other session, whichever of the two
    // comes first.
    EXPECT_EQ(worker.counts(), (qa::IndexWorkerCounts{.built = 1, .current = 0, .failed = 1}));
    EXPECT_EQ(log.matching("index worker: "),
              std::vector<std::string>{"WARN app_core::commands::qa::index_worker index worker: big not indexed: transcript.md is 16.0 MiB, "
                                       "over the 16 MiB an index is built from"});
    EXPECT_FALSE(fs::exists(big / "chunks.json"));
}

TEST_F(Qa, TheWorkerTakesAnEditedSessionAndAQuestionTellsWhatItStillIndexes) {
    const auto a = session("a", transcript("budget", 2));
    session("b", transcript("travel", 2));
    session("c", transcript("garden", 2));
    qa::IndexWorker worker(app.profile_dir(), qa::IndexWorker::Options{.lowest_priority = false});
    worker.request("a");
    worker.request("a");  // asked twice before its turn: indexed once
    // An id without a folder must not count as a failure. The three requests give two outcomes,
    // with a single build for "a".
    worker.request("no-such-session");
    worker.wait_idle();
    EXPECT_EQ(worker.counts(), (qa::IndexWorkerCounts{.built = 1, .current = 1, .failed = 0}));
    const std::string edited = transcript("hiring", 3);
    ASSERT_TRUE(syncsafe::write(a / "transcript.md", edited));
    worker.request("a");
    worker.wait_idle();
    // The total since the worker started: the first index of "a" and the one after its edit.
    EXPECT_EQ(worker.counts().built, 2u);
    EXPECT_TRUE(embeddings::index_is_current(a, edited));

    // b and c were never indexed: the question indexes them first and says how far it has walked.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    // The worker is still alive but was not asked for b and c, so the question has to index them
    // itself.
    const auto r = qa::retrieve_excerpts(app, "garden plan", qa::QA_TOP_K, [&](std::uint32_t d, std::uint32_t t) { progress.emplace_back(d, t); });
    ASSERT_TRUE(r) << r.error().message();
    const auto ids = listing();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    // The first number is the position in the walk over all three sessions, not a count of those
    // indexed. If the listing is a, b, c, the calls are (1,3), (2,3) and a closing (3,3); "a" is
    // current and gives no call, but still takes up position 0.
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        if (ids[i] != "a") expected.emplace_back(i, 3u);
    expected.emplace_back(3u, 3u);
    EXPECT_EQ(progress, expected);
}

}  // namespace
