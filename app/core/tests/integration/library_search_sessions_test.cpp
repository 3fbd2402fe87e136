// The library search over real session folders: meetings finalized with the stub speech engine, one
// summarized by a loopback provider, then given attendees, tags and a speaker linked to a contact.
#include <gtest/gtest.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "app_core/settings.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "support/stub_finalize.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace search = app_core::commands::search;
namespace fs = std::filesystem;
using records::ProviderKind;

// Builds two meetings in one profile and sends single search requests over them, checking for each
// which part of the meeting the hit came from. The loopback provider answers with REPLY, so the
// summary's words are known and can be searched for. The helpers depend on an order: finalize()
// makes the session and its transcript, summarize() works on that result, and edit() then changes
// the manifest.
const nlohmann::json REPLY = nlohmann::json::parse(R"({"tldr":"Release ships Friday.",
  "action_items":[{"text":"Book the zeppelin hangar","owner":"Me"}],"decisions":["Ship on Friday"],"open_questions":[],
  "key_topics":["release"]})");

class SearchRecordedSessions : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    app_core::state::VaultState vault;
    testing_support::FakeProvider fake;

    void finalize(const std::string& id, const std::string& words) {
        app_core_test::make_session(profile.path(), id, 2, 4);
        // The helper returns the error text, and an empty text means success. A failed assertion
        // here leaves just this method, not the test that called it.
        ASSERT_EQ(app_core_test::finalize_with_stub_words(app, vault, id, words), "");
        ASSERT_TRUE(fs::is_regular_file(profile / "sessions" / id / "transcript.md"));
    }

    void summarize(const std::string& id) {
        // The answer has to be registered before generate_summary is called, since that call sends
        // the request.
        fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(REPLY.dump())});
        records::Settings s;
        s.default_summary_provider = ProviderKind::openai;
        ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));
        app_core::state::DecryptedKeys keys;
        // The base address ends in /v1, to which the client adds /chat/completions; together they
        // form the path registered above. The provider is the same one that the saved settings
        // choose, so the request stays on the loopback server.
        keys.providers[ProviderKind::openai] = records::ProviderConfig{"sk-search-1111", std::nullopt, fake.base_url() + "/v1"};
        vault.store_keys(std::move(keys));
        auto made = app_core::commands::summary::generate_summary(app, vault, {id});
        ASSERT_TRUE(made) << made.error().message();
    }

    // Wraps a change without a result into the callback that edit_session_manifest expects,
    // answering true each time.
    void edit(const std::string& id, const std::function<void(records::SessionManifest&)>& change) {
        auto edited = app_core::sessions::edit_session_manifest(profile.path(), id, [&](records::SessionManifest& m) {
            change(m);
            return true;
        });
        ASSERT_TRUE(edited) << edited.error().message();
    }

    std::vector<search::SearchHit> run(const search::SearchRequest& r) {
        auto hits = search::search_library(app, r);
        EXPECT_TRUE(hits) << hits.error().message();
        // After a failed search the callers get an empty list, so they can go on without reading a
        // missing value.
        return hits.value_or(std::vector<search::SearchHit>{});
    }
};

TEST_F(SearchRecordedSessions, ActionAttendeeAndSpeakerContactFindTheirMeeting) {
    // The spoken words avoid the terms searched for below as action, attendee and tag, so a hit on
    // those can't come from a transcript.
    finalize("S1", "the budget review starts now");
    finalize("S2", "we discuss the hiring plan");
    summarize("S1");
    // The tag's name stands just in this file; the manifest stores its id. Finding "quarterly"
    // therefore needs the lookup from t-1 to the name.
    profile.write("tags.json", R"({"schema_version":1,"tags":[{"id":"t-1","name":"Quarterly","color_hex":"#5BA3D0",
        "created_at_unix_seconds":1,"use_count":1}]})");
    profile.write("contacts.json", R"({"schema_version":1,"contacts":[{"id":"c-zed","display_name":"Zed Quill","emails":[],
        "created_at_unix_seconds":1}]})");
    edit("S1", [](records::SessionManifest& m) {
        m.attendees = {{"Priyanka Ostrowski", records::AttendeeRole::other}};
        m.tag_ids = {"t-1"};
    });
    edit("S2", [](records::SessionManifest& m) {
        // The label's own name is "Speaker 1", and the link to the contact is the last field
        // alone.
        m.speaker_map.push_back({0, "Speaker 1", std::nullopt, std::nullopt, std::nullopt, std::string("c-zed")});
    });

    const auto only = [&](const search::SearchRequest& r) {
        const auto hits = run(r);
        // Exactly one hit is required, so a query that also matched the other meeting would fail.
        // The request may have no query, hence the check before it is printed.
        EXPECT_EQ(hits.size(), 1u) << (r.query ? *r.query : "");
        // With no hit an empty one is returned, so the caller's comparisons fail instead of
        // reading past the end.
        return hits.empty() ? search::SearchHit{} : hits[0];
    };
    const auto action = only({"zeppelin"});
    EXPECT_EQ(action.session_id, "S1");
    EXPECT_EQ(action.match_source, "action");
    EXPECT_EQ(action.snippet, "Book the zeppelin hangar");

    // Lower case in the query finds the capitalised name, and the snippet keeps the stored
    // spelling.
    const auto attendee = only({"ostrowski"});
    EXPECT_EQ(attendee.session_id, "S1");
    EXPECT_EQ(attendee.match_source, "attendee");
    EXPECT_EQ(attendee.snippet, "Priyanka Ostrowski");

    const auto tagged = only({"quarterly"});
    EXPECT_EQ(tagged.match_source, "tag");

    // The inner quotation marks are part of the query and ask for the two words as one phrase.
    const auto spoken = only({"\"hiring plan\""});
    EXPECT_EQ(spoken.session_id, "S2");
    EXPECT_EQ(spoken.match_source, "transcript");

    // Zed is no attendee of S2: only the speaker label's contact id makes him take part.
    const auto by_contact = only({std::nullopt, std::nullopt, std::vector<std::string>{"c-zed"}});
    EXPECT_EQ(by_contact.session_id, "S2");
    EXPECT_EQ(by_contact.match_source, "metadata");

    // The summary of S1 is searched from summary.json's structured part.
    EXPECT_EQ(only({"\"ships friday\""}).matches.front().source, "summary");
}

}  // namespace
