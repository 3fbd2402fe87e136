// The calendar-update and default-prompt commands through the dispatcher as a page calls them: the
// subscription edit's field rules, answer and errors, the default prompt's save racing write_settings,
// a failed summary regeneration answered as Provider, and session folders that link out of the profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_core/commands/calendar/subscriptions.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/summary.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"
#include "testing/temp_dir.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tamsu_app::test::error_of;
using tamsu_app::test::ShellApp;


// Each test starts with an unlocked vault holding one subscription, "Team", tagged tag-1. The
// fixture builds it by calling app_core directly, so the update command under test is the only
// calendar command that goes through the dispatcher.
class CalendarUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs on a
        // half-built subscription.
        ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
        auto added = app_core::commands::calendar::add_subscription(*s.state, *s.vault, {"Team", "https://x.test/c.ics"});
        ASSERT_TRUE(added);
        id = added->id;
        // The tag is put on before the tests run so that a request with a null tag has something
        // to keep and one with an empty tag has something to remove.
        ASSERT_TRUE(app_core::commands::calendar::update_subscription(*s.state, *s.vault, {.id = id, .tag_id = "tag-1"}));
    }
    // Wraps the fields under "req", the argument name the command expects, and returns the raw
    // answer, either JSON text or an "error: " string.
    std::string update(const json& req) { return s.run("update_calendar_subscription", json{{"req", req}}.dump()); }

    ShellApp s;
    // The id comes from the add call and is known only at run time, which is why the tables below
    // write "ID" in its place.
    std::string id;
};

// The rows share one subscription and run in order, each expecting what the earlier ones left
// behind. The url set by the second row, for example, is still in the answers of the third and
// fourth, so moving, adding or dropping a row changes the answers expected after it.
TEST_F(CalendarUpdate, FieldsFollowTheRequestRulesAndTheAnswerIsTheWholeSubscription) {
    struct Case {
        std::string what;
        json req;  // "ID" stands for the subscription's id
        std::string answer;  // with "ID" for the id
    };
    const std::vector<Case> cases{
        {"a name of spaces keeps the old name", {{"id", "ID"}, {"name", "   "}},
         R"({"id":"ID","name":"Team","url":"https://x.test/c.ics","enabled":true,"color_hex":"#5BA3D0","tag_id":"tag-1","dismissed_event_uids":[]})"},
        {"null tag keeps it, webcal becomes https", {{"id", "ID"}, {"url", " webcal://y.test/w.ics"}, {"tag_id", nullptr}},
         R"({"id":"ID","name":"Team","url":"https://y.test/w.ics","enabled":true,"color_hex":"#5BA3D0","tag_id":"tag-1","dismissed_event_uids":[]})"},
        {"an empty tag removes it", {{"id", "ID"}, {"tag_id", ""}, {"enabled", false}},
         R"({"id":"ID","name":"Team","url":"https://y.test/w.ics","enabled":false,"color_hex":"#5BA3D0","tag_id":null,"dismissed_event_uids":[]})"},
        {"the array of six", json::array({"ID", " Work ", nullptr, true, "#000000", "t2"}),
         R"({"id":"ID","name":"Work","url":"https://y.test/w.ics","enabled":true,"color_hex":"#000000","tag_id":"t2","dismissed_event_uids":[]})"},
    };
    // Puts the real id in place of each "ID". The search resumes behind the inserted text, at +
    // id.size(), so an id that itself contained "ID" would not be expanded again and the loop
    // ends.
    auto with_id = [&](std::string text) {
        for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at + id.size())) text.replace(at, 2, id);
        return text;
    };
    for (const auto& c : cases) {
        json req = c.req;
        // The array form carries the id at position 0, the object form under its key.
        if (req.is_array()) req[0] = id; else req["id"] = id;
        EXPECT_EQ(update(req), with_id(c.answer)) << c.what;
    }
    // What was answered is what the vault holds.
    EXPECT_EQ(s.run("lock_vault"), "null");
    EXPECT_EQ(s.run("unlock_vault", std::string(PASSPHRASE)), "null");
    // Read after the vault was closed and opened again, so the values compared are ones that
    // outlived the lock.
    auto listed = app_core::commands::calendar::list_subscriptions(*s.vault);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->at(0).name, "Work");
    EXPECT_EQ(listed->at(0).tag_id, "t2");
}

// Errors come in two shapes: a command that fails answers an object with kind and message, while
// arguments that cannot be read answer a bare string. That is why the second check compares the
// whole value and the others index into it.
TEST_F(CalendarUpdate, ErrorsAnswerTheirKindsAndTexts) {
    EXPECT_EQ(error_of(update({{"id", "nope"}, {"name", "X"}}))["message"], "config: no calendar subscription nope");
    EXPECT_EQ(error_of(update({{"name", "X"}})),
              "invalid args `req` for command `update_calendar_subscription`: missing field `id`");
    EXPECT_EQ(s.run("lock_vault"), "null");
    // Uses the valid id, so the lock is the only thing left that can refuse the request.
    EXPECT_EQ(error_of(update({{"id", id}, {"name", "X"}}))["kind"], "VaultLocked");
}

// No prompt called p-1 is created here and no vault is set up, yet the id is accepted and written
// to settings.json as given.
TEST(DefaultSummaryPrompt, IsStoredUncheckedAndSurvivesARacingWriteSettings) {
    ShellApp s;
    EXPECT_EQ(s.run("set_default_summary_prompt", R"({"id":"p-1"})"), "null");
    EXPECT_EQ(json::parse(testing_support::read_file(s.profile() / "settings.json"))["default_summary_prompt_id"], "p-1");
    EXPECT_EQ(error_of(s.run("set_default_summary_prompt", "{}")),
              "invalid args `id` for command `set_default_summary_prompt`: command set_default_summary_prompt missing required key id");

    // A page that already shows p-2 saves its other settings while the default moves to p-2: whichever
    // goes second, the name the page wrote and the default both survive.
    ordered_json settings = ordered_json::parse(s.run("read_settings"));
    // Both racing writers carry p-2, so either order must end with p-2 on disk.
    settings["default_summary_prompt_id"] = "p-2";
    // How the two threads interleave differs from run to run, so a single round would prove
    // little.
    for (int round = 0; round < 20; ++round) {
        // Puts the default back to p-1 first; otherwise the p-2 found at the end could be left
        // over from the round before.
        EXPECT_EQ(s.run("set_default_summary_prompt", R"({"id":"p-1"})"), "null");
        // A new name each round exposes a lost write: in round 3 the file must say "Name 3", and a
        // surviving "Name 2" fails.
        settings["user_display_name"] = "Name " + std::to_string(round);
        // Holds each thread until both have arrived, so that the two commands start as close
        // together as possible.
        std::barrier start(2);
        // Each thread writes its own string and the test reads them only after both joins, so they
        // need no lock.
        std::string a, b;
        std::thread t1([&] { start.arrive_and_wait(); a = s.run("set_default_summary_prompt", R"({"id":"p-2"})"); });
        std::thread t2([&] { start.arrive_and_wait(); b = s.run("write_settings", ordered_json{{"settings", settings}}.dump()); });
        t1.join();
        t2.join();
        ASSERT_EQ(a + b, "nullnull");
        const auto stored = json::parse(testing_support::read_file(s.profile() / "settings.json"));
        ASSERT_EQ(stored["user_display_name"], settings["user_display_name"]) << round;
        ASSERT_EQ(stored["default_summary_prompt_id"], "p-2") << round;
    }
}

// The session has a manifest but no transcript, which makes regeneration fail early. The failure
// must reach the page as kind Provider, and no library:changed event may tell it to reload.
TEST(SummaryRegenerate, AFailedRegenerationAnswersProviderWithItsMessageAndSendsNoChange) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    const fs::path dir = app_core_test::make_session(s.profile(), "S", 1, 1);
    // States the precondition: if make_session began to write a transcript, the test would stop
    // here instead of failing later for another reason.
    ASSERT_FALSE(fs::exists(dir / "transcript.md"));
    const auto e = error_of(s.run("summary_regenerate", R"({"sessionId":"S"})"));
    EXPECT_EQ(e["kind"], "Provider");
    EXPECT_EQ(e["message"], "provider: session S: no transcript.md \u2014 run transcribe + dedup first");
    EXPECT_TRUE(s.payloads_of("library:changed").empty());
}

// The same summary bytes lie in a real session folder and behind a linked one. Loading through the
// link answers null, as for a session without a summary, while saving an edit answers an error.
TEST(SessionIds, AFolderThatLinksOutOfTheProfileIsAMissingSession) {
    ShellApp s;
    records::SessionSummary summary;
    summary.session_id = "S";
    summary.markdown = "outside words";
    const std::string bytes = *jsonrec::write_compact(summary);
    const fs::path outside = s.home.root / "outside";
    fs::create_directories(outside);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any command reads it.
    std::ofstream(outside / "summary.json") << bytes;
    fs::create_directories(s.profile() / "sessions" / "inside");
    std::ofstream(s.profile() / "sessions" / "inside" / "summary.json") << bytes;
    fs::create_directory_symlink(outside, s.profile() / "sessions" / "S");

    // The same file inside the profile loads, so only the link makes the difference.
    EXPECT_NE(s.run("summary_load", R"({"sessionId":"inside"})"), "null");
    EXPECT_EQ(s.run("summary_load", R"({"sessionId":"S"})"), "null");
    EXPECT_EQ(error_of(s.run("summary_save_edit", R"({"sessionId":"S","markdown":"changed"})"))["message"],
              "config: read manifest: No such file or directory");
    // The error text alone does not show that the target was left alone, so the outside folder is
    // checked too: the old bytes are unchanged and no summary.md has appeared.
    EXPECT_EQ(testing_support::read_file(outside / "summary.json"), bytes);
    EXPECT_FALSE(fs::exists(outside / "summary.md"));
    EXPECT_FALSE(fs::exists(s.profile() / "sessions" / "_invalid_"));
}

TEST(SessionProcessing, EdgeCasesThroughTheDispatcher) {
    ShellApp s;
    fs::create_directories(s.home.root / "outside");
    fs::create_directories(s.profile() / "sessions");
    fs::create_directory_symlink(s.home.root / "outside", s.profile() / "sessions" / "out");
    struct Row {
        std::string name, args;
        std::string expect;  // the answer, or "kind: message" of an error
    };
    // Order matters: each listing reads the override set just before it. The rows fix the range at
    // -60 to 0, so -75 is stored as -60.0 and 3 as 0.0, and null clears the override.
    const std::vector<Row> rows{
        {"speech_level_set_override", R"({"device":"Mic","dbfs":-75})", "null"},
        {"speech_levels_list", "{}", "-60.0"},
        {"speech_level_set_override", R"({"device":"Mic","dbfs":3})", "null"},
        {"speech_levels_list", "{}", "0.0"},
        {"speech_level_set_override", R"({"device":"Mic","dbfs":null})", "null"},
        {"speech_levels_list", "{}", "null"},
        {"session_speaker_sample_audio_bytes", R"({"sessionId":"nope","clusterId":1})", "SessionNotFound"},
        {"session_speaker_sample_audio_bytes", R"({"sessionId":"out","clusterId":1})", "SessionNotFound"},
        {"session_speaker_sample_text", R"({"sessionId":"out","clusterId":1})", "SessionNotFound"},
    };
    for (const auto& r : rows) {
        const std::string answer = s.run(r.name, r.args);
        // An error is compared by its kind alone; its message is not looked at.
        if (answer.starts_with("error: ")) {
            EXPECT_EQ(error_of(answer)["kind"], r.expect) << r.name << " " << r.args;
        } else if (r.name == "speech_levels_list") {
            const json list = json::parse(answer);
            // Holds for the listing after the null as well: clearing the override keeps the device
            // in the list.
            ASSERT_EQ(list.size(), 1u) << answer;
            EXPECT_EQ(list[0]["override_dbfs"].dump(), r.expect) << answer;
        } else {
            EXPECT_EQ(answer, r.expect) << r.name << " " << r.args;
        }
    }
}

}  // namespace
