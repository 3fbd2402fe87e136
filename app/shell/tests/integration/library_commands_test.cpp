// The tag, contact, session metadata, notes, library and speaker commands through the dispatcher as a
// page calls them: argument reading, the answers' forms, events sent before the answer, the paths a
// window's own dialogs returned, and the sessions handed to the workflow engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <mutex>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/machine.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "records/manifest.hpp"
#include "support/scoped_wiring.hpp"
#include "support/session_fixture.hpp"
#include "support/shell_app.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = app_core::commands::pipeline;
using nlohmann::json;
using tamsu_app::test::ShellApp;
using Events = std::vector<std::pair<std::string, std::string>>;

// A fixed start time for the sessions, so that the tests do not hang on the clock.
constexpr std::int64_t T = 1'700'000'000;

// An answer that is no error comes back as a marker string holding it, so the comparison in the
// test fails and prints the answer instead of throwing in the parser.
json error_of(const std::string& answer) {
    if (!answer.starts_with("error: ")) return "<not an error: " + answer + ">";
    // The prefix "error: " is 7 characters long; what follows it is JSON.
    return json::parse(answer.substr(7));
}
// The message of a command error, or an argument error's text.
std::string message_of(const std::string& answer) {
    const json e = error_of(answer);
    return e.is_string() ? e.get<std::string>() : e["message"].get<std::string>();
}

// json sorts its keys, so this text has kind before session_id, the same order as in the payload
// the app sends.
std::string updated(const std::string& id) { return json{{"kind", "updated"}, {"session_id", id}}.dump(); }

// A page's call of its own: the answer with the events that had been sent when it arrived.
struct Seen {
    std::string answer;
    Events events;
};

// Runs the commands on a fresh profile with the production services, the one exception being the
// hand-off to the workflow engine, which is recorded instead.
class Library : public ::testing::Test {
protected:
    Library() {
        s.app.manage(active);
        services = std::make_shared<pl::Services>(pl::production_services());
        // The app and the fixture share this one object, so a case can still change a service
        // afterwards, as the note sessions do with the clock.
        app_core::commands::pipeline::set_services(*s.state, services);
    }

    fs::path sessions() const { return s.profile() / "sessions"; }
    // A recorded session's manifest, changed by EDIT.
    fs::path add_session(const std::string& id, const std::function<void(records::SessionManifest&)>& edit = {}) {
        // The manifest is written straight to disk: no command runs, so no event is sent and no
        // tag's use count changes.
        records::SessionManifest m;
        m.session_id = id;
        m.created_at_unix_seconds = T;
        if (edit) edit(m);
        const fs::path dir = sessions() / id;
        fs::create_directories(dir);
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(syncsafe::write_atomic(dir / "manifest.json", *m.to_json_pretty()));
        return dir;
    }
    // Reads the file itself and not a command's answer, so the cases see what was really stored.
    records::SessionManifest manifest(const std::string& id) const {
        return *records::SessionManifest::from_json(testing_support::read_file(sessions() / id / "manifest.json"));
    }

    std::string run(const std::string& name, const json& args) { return s.run(name, args.dump()); }
    // Sends the call through a dispatcher as the given window. The window matters for the commands
    // that ask which paths that window's dialogs returned.
    Seen seen(const std::string& name, const json& args, std::string window = "main") {
        // Shared with the responder, so that an answer that comes after the wait has given up
        // still finds a promise to set.
        auto result = std::make_shared<std::promise<Seen>>();
        auto future = result->get_future();
        // The events are copied inside the responder, at the moment of the answer. Read after
        // future.get(), the list could also hold an event that was sent too late.
        tamsu_app::Responder responder([this, result](tamsu_app::Answer a) { result->set_value({tamsu_app::test::answer_text(a), s.events()}); });
        tamsu_app::make_dispatcher(s.app)(tamsu_app::Invoke{name, {false, args.dump()}, std::move(responder), std::move(window), true});
        // A command that does not answer within a minute gives a marker answer, which fails the
        // test instead of blocking it.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {"<no answer>", {}};
        return future.get();
    }
    std::vector<std::string> library_changes() const { return s.payloads_of("library:changed"); }
    // Returns a copy made under the lock, because a hand-off can be recorded on another thread.
    std::vector<std::string> handed_over() {
        std::lock_guard lock(mutex);
        return hand_offs;
    }

    ShellApp s;
    std::shared_ptr<app_core::commands::recording::ActiveRecordingHandle> active =
        std::make_shared<app_core::commands::recording::ActiveRecordingHandle>();
    std::shared_ptr<pl::Services> services;
    std::mutex mutex;
    std::vector<std::string> hand_offs;
    // Declared after the mutex and the list, so it is destroyed before them: the hook it installs
    // uses both.
    app_core_test::ScopedWiring seen_hand_offs{[this](app_core::wiring::Wiring& w) {
        w.workflow_hand_off = [this](app_core::state::AppState&, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
            // The keys come out sorted whatever order they are listed in here, so a recorded
            // hand-off reads participants, session_id, tag_ids, title.
            const json facts{{"session_id", snapshot.session_id},
                             {"title", snapshot.title ? json(*snapshot.title) : json(nullptr)},
                             {"tag_ids", snapshot.tag_ids},
                             {"participants", snapshot.participants}};
            std::lock_guard lock(mutex);
            hand_offs.push_back(std::string(records::variant_name(trigger)) + " " + facts.dump());
        };
    }};
};

// ---- tags and contacts

TEST_F(Library, TagsListMostUsedFirstThenByLowerCasedNameAndSearchKeepsThatOrder) {
    // Stored out of order; use counts as the library keeps them.
    json tags = json::array();
    // Position in this list becomes the id, so beta is t1. The pairs with equal counts differ in
    // case: by plain bytes Gamma would come before beta, as G is 0x47 and b is 0x62, but
    // lower-cased it comes after.
    const std::vector<std::pair<std::string, int>> stored{{"Alpha", 0}, {"beta", 2}, {"alpha2", 0}, {"Gamma", 2}, {"Émile", 0}, {"Priority", 1}};
    for (std::size_t i = 0; i < stored.size(); ++i)
        tags.push_back({{"id", "t" + std::to_string(i)}, {"name", stored[i].first}, {"color_hex", "#000"}, {"prompt_md", nullptr},
                        {"vocab_md", nullptr}, {"created_at_unix_seconds", T}, {"use_count", stored[i].second}});
    // Written as a file because the use counts are given here directly, without any sessions that
    // carry the tags.
    ASSERT_TRUE(syncsafe::write_atomic(s.profile() / "tags.json", json{{"schema_version", 1}, {"tags", tags}}.dump(2)));

    auto names = [](const std::string& answer) {
        std::vector<std::string> out;
        for (const auto& t : json::parse(answer)) out.push_back(t["name"]);
        return out;
    };
    // "é" lower-cases to bytes above every ASCII letter, so Émile sorts last among the unused.
    EXPECT_EQ(names(run("list_tags", json::object())), (std::vector<std::string>{"beta", "Gamma", "Priority", "Alpha", "alpha2", "Émile"}));
    // The search ignores case and matches anywhere in the name: "A" finds beta and Gamma by a
    // later letter, and drops Priority and Émile, which have no a.
    EXPECT_EQ(names(run("search_tags", {{"query", "A"}})), (std::vector<std::string>{"beta", "Gamma", "Alpha", "alpha2"}));
    EXPECT_EQ(names(run("search_tags", {{"query", "or"}})), (std::vector<std::string>{"Priority"}));
    // Lower-casing has to reach beyond ASCII here, or É would not match é.
    EXPECT_EQ(names(run("search_tags", {{"query", "ÉM"}})), (std::vector<std::string>{"Émile"}));
    // The answer's keys in the record's order.
    EXPECT_EQ(run("search_tags", {{"query", "beta"}}),
              R"([{"id":"t1","name":"beta","color_hex":"#000","prompt_md":null,"vocab_md":null,"created_at_unix_seconds":1700000000,"use_count":2}])");
    EXPECT_TRUE(s.events().empty());
}

TEST_F(Library, AFreshProfileHasNoTagsOrContacts) {
    EXPECT_EQ(run("list_tags", json::object()), "[]");
    EXPECT_EQ(run("search_tags", {{"query", ""}}), "[]");
    EXPECT_EQ(run("list_contacts", json::object()), "[]");
    // Deleting an unknown tag is no error, even without force; it reports that no session was
    // touched. Updating an unknown tag is refused.
    EXPECT_EQ(run("delete_tag", {{"id", "nope"}, {"force", false}}), R"({"dangling_session_count":0})");
}

TEST_F(Library, TagColoursAndNamesAreCheckedByTheLibraryColourFirst) {
    struct Case {
        json req;
        std::string error;  // empty: accepted
    };
    // The rows run in order on one profile, and " work " is a duplicate only because the first row
    // created Work: names are trimmed and compared without case. Two rows have a blank name. With
    // the bad colour #12345g the colour is reported, with the valid #123456 the name is, so the
    // colour is checked first. The last row gives the request as an array in field order.
    const std::vector<Case> cases{
        {{{"name", "Work"}, {"color_hex", "#ABC"}}, ""},
        {{{"name", "Home"}, {"color_hex", "#abcd"}}, "config: invalid color hex: #abcd"},
        {{{"name", "Home"}, {"color_hex", "red"}}, "config: color must start with #"},
        {{{"name", "Home"}, {"color_hex", ""}}, "config: color must start with #"},
        {{{"name", "   "}, {"color_hex", "#12345g"}}, "config: invalid color hex: #12345g"},
        {{{"name", "   "}, {"color_hex", "#123456"}}, "config: tag name is empty"},
        {{{"name", " work "}, {"color_hex", "#123456"}}, "config: a tag named work already exists"},
        {json::array({"Array", "#fff", nullptr, " terms "}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.dump());
        const std::string answer = run("create_tag", {{"req", c.req}});
        if (c.error.empty())
            EXPECT_FALSE(answer.starts_with("error: ")) << answer;
        else
            EXPECT_EQ(message_of(answer), c.error);
    }
    const json listed = json::parse(run("list_tags", json::object()));
    // Just the two accepted rows were stored. Neither is in use, so they are sorted by name and
    // Array comes first.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Array");
    EXPECT_EQ(listed[0]["vocab_md"], "terms");
    // The colour is kept as it was typed; it is neither lower-cased nor widened to six digits.
    EXPECT_EQ(listed[1]["color_hex"], "#ABC");

    // update_tag: only the id is required; an empty vocabulary clears it, null leaves it.
    const std::string id = listed[0]["id"];
    EXPECT_EQ(json::parse(run("update_tag", {{"req", {{"id", id}, {"vocab_md", nullptr}}}}))["vocab_md"], "terms");
    const json cleared = json::parse(run("update_tag", {{"req", {{"id", id}, {"vocab_md", ""}}}}));
    EXPECT_EQ(cleared["vocab_md"], nullptr);
    EXPECT_EQ(cleared["name"], "Array");
    EXPECT_EQ(message_of(run("update_tag", {{"req", {{"id", "nope"}}}})), "config: no tag with id nope");
}

TEST_F(Library, DeletingATagThatSessionsCarryNeedsForceAndThenDetachesIt) {
    const json tag = json::parse(run("create_tag", {{"req", {{"name", "Work"}, {"color_hex", "#ABC"}}}}));
    // Each session also carries the tag "other", which has to survive when this one is detached.
    const std::string id = tag["id"];
    for (const std::string session : {"a", "b"}) add_session(session, [&](records::SessionManifest& m) { m.tag_ids = {"other", id}; });

    EXPECT_EQ(message_of(run("delete_tag", {{"id", id}, {"force", false}})),
              "config: 2 session(s) reference this tag \u2014 pass force to detach and delete");
    // A missing or non-boolean force is an argument error, not a delete.
    EXPECT_EQ(message_of(run("delete_tag", {{"id", id}})), "invalid args `force` for command `delete_tag`: command delete_tag missing required key force");
    EXPECT_TRUE(message_of(run("delete_tag", {{"id", id}, {"force", "true"}}))
                    .starts_with("invalid args `force` for command `delete_tag`: invalid type: string \"true\""));
    // None of the three refused calls above may have detached the tag from any session.
    for (const std::string session : {"a", "b"}) EXPECT_EQ(manifest(session).tag_ids, (std::vector<std::string>{"other", id}));

    // The count is the number of sessions that carried the tag and were detached.
    EXPECT_EQ(run("delete_tag", {{"id", id}, {"force", true}}), R"({"dangling_session_count":2})");
    for (const std::string session : {"a", "b"}) EXPECT_EQ(manifest(session).tag_ids, (std::vector<std::string>{"other"}));
    EXPECT_EQ(run("list_tags", json::object()), "[]");
    // No event is sent, although two manifests changed.
    EXPECT_TRUE(s.events().empty());
}

// ---- session metadata and notes

TEST_F(Library, AMetadataEditSendsUpdatedBeforeItsAnswer) {
    add_session("s1", [](records::SessionManifest& m) { m.title = "Weekly"; });
    const std::string before = testing_support::read_file(sessions() / "s1" / "manifest.json");
    // A request with nothing but the id changes no field. It still announces the session, yet the
    // manifest stays the same byte for byte.
    const Seen alone = seen("session_meta_update", {{"req", {{"session_id", "s1"}}}});
    EXPECT_EQ(alone.answer, "null");
    EXPECT_EQ(alone.events, (Events{{"library:changed", updated("s1")}}));
    EXPECT_EQ(testing_support::read_file(sessions() / "s1" / "manifest.json"), before);

    // An empty title is stored as empty; null keeps it.
    EXPECT_EQ(run("session_meta_update", {{"req", {{"session_id", "s1"}, {"title", ""}}}}), "null");
    EXPECT_EQ(json::parse(run("session_meta_get", {{"sessionId", "s1"}}))["title"], "");
    EXPECT_EQ(run("session_meta_update", {{"req", {{"session_id", "s1"}, {"title", nullptr}}}}), "null");
    EXPECT_EQ(json::parse(run("session_meta_get", {{"sessionId", "s1"}}))["title"], "");

    // A failed edit sends nothing.
    const auto events = s.events().size();
    // The two edits of a missing session fail with different kinds: Config from the metadata, Io
    // from the notes.
    EXPECT_EQ(error_of(run("session_meta_update", {{"req", {{"session_id", "missing"}}}}))["kind"], "Config");
    EXPECT_EQ(error_of(run("session_notes_save", {{"sessionId", "missing"}, {"markdown", "x"}}))["kind"], "Io");
    EXPECT_EQ(s.events().size(), events);
}

TEST_F(Library, TheStartTimeMustLieBetween2000AndTwoDaysFromNow) {
    add_session("s1");
    const std::string refused = "config: That date doesn't look right \u2014 pick a date between 2000 and now.";
    auto update = [&](std::int64_t at) { return run("session_meta_update", {{"req", {{"session_id", "s1"}, {"created_at_unix_seconds", at}}}}); };
    // 946684800 is 2000-01-01 00:00:00 UTC, the first second accepted; one second earlier is
    // refused.
    EXPECT_EQ(message_of(update(946684799)), refused);
    EXPECT_EQ(update(946684800), "null");
    EXPECT_EQ(manifest("s1").created_at_unix_seconds, 946684800);
    // The far bound moves with the clock: taken again until one second held for the whole call. The
    // program's clock, not time(), which reads a coarser one that can lag it across a second's turn.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto now = static_cast<std::int64_t>(app_core::machine::unix_now());
        // 172800 is two days of 86400 seconds. The bound itself is accepted and one second more is
        // refused.
        const std::string at_bound = update(now + 172800);
        const std::string past_bound = update(now + 172801);
        // If the second turned between the calls, now + 172801 may have been within the bound by
        // then, so that round proves nothing and is taken again.
        if (static_cast<std::int64_t>(app_core::machine::unix_now()) != now) continue;
        EXPECT_EQ(at_bound, "null");
        EXPECT_EQ(message_of(past_bound), refused);
        // The refused call came after the accepted one, so this also shows that a refusal leaves
        // the stored time alone.
        EXPECT_EQ(manifest("s1").created_at_unix_seconds, now + 172800);
        break;
    }
    // A fraction is refused while the arguments are read, before the range is looked at.
    EXPECT_TRUE(message_of(run("session_meta_update", {{"req", {{"session_id", "s1"}, {"created_at_unix_seconds", 1.5}}}}))
                    .starts_with("invalid args `req` for command `session_meta_update`"));
}

TEST_F(Library, AssigningTagsMovesTheirUseCounts) {
    std::vector<std::string> ids;
    for (const std::string name : {"a", "b", "c"})
        ids.push_back(json::parse(run("create_tag", {{"req", {{"name", name}, {"color_hex", "#fff"}}}}))["id"]);
    add_session("s1");
    // Returned as a map by name because the listing's own order changes with the counts.
    auto counts = [&] {
        std::map<std::string, int> out;
        for (const auto& t : json::parse(run("list_tags", json::object()))) out[t["name"]] = t["use_count"];
        return out;
    };
    // The session starts without tags, so both counts go from 0 to 1.
    EXPECT_EQ(run("session_assign_tags", {{"sessionId", "s1"}, {"tagIds", {ids[0], ids[1]}}}), "null");
    EXPECT_EQ(counts(), (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 0}}));
    // The new list replaces the old one: a is dropped and goes from 1 to 0, b is in both and stays
    // at 1, c goes from 0 to 1. Counting up the new tags alone would leave a at 1 and b at 2.
    const Seen moved = seen("session_assign_tags", {{"sessionId", "s1"}, {"tagIds", {ids[1], ids[2]}}});
    EXPECT_EQ(moved.answer, "null");
    // The last event, since the list also holds the one from the first assignment.
    EXPECT_EQ(moved.events.back(), (std::pair<std::string, std::string>{"library:changed", updated("s1")}));
    EXPECT_EQ(counts(), (std::map<std::string, int>{{"a", 0}, {"b", 1}, {"c", 1}}));
    EXPECT_EQ(manifest("s1").tag_ids, (std::vector<std::string>{ids[1], ids[2]}));
    EXPECT_TRUE(message_of(run("session_assign_tags", {{"sessionId", "s1"}, {"tagIds", "a"}})).starts_with("invalid args `tagIds`"));
}

TEST_F(Library, NotesLoadAndSave) {
    add_session("s1");
    EXPECT_EQ(run("session_notes_load", {{"sessionId", "s1"}}), R"("")");
    // Loading from a session that does not exist gives the same empty text as a session without
    // notes, whereas saving to it is an error.
    EXPECT_EQ(run("session_notes_load", {{"sessionId", "missing"}}), R"("")");
    const Seen saved = seen("session_notes_save", {{"sessionId", "s1"}, {"markdown", "# Agenda\n"}});
    EXPECT_EQ(saved.answer, "null");
    EXPECT_EQ(saved.events, (Events{{"library:changed", updated("s1")}}));
    EXPECT_EQ(run("session_notes_load", {{"sessionId", "s1"}}), R"("# Agenda\n")");
    // Saving also records the file's name in the manifest.
    EXPECT_EQ(manifest("s1").notes_md_relative, "notes.md");
    EXPECT_EQ(json::parse(run("session_meta_get", {{"sessionId", "s1"}}))["has_notes"], true);
}

TEST_F(Library, NoteSessionsSendNoEventAndTwoInOneSecondAreTwoSessions) {
    // The clock stands still, so both sessions are created in the same second. Their ids must
    // still differ, or the second would overwrite the first one's notes.
    services->unix_now = [] { return std::uint64_t{T}; };
    const json first = json::parse(run("create_note_session", {{"req", {{"title", "   "}, {"notes_md", "first"}}}}));
    const json second = json::parse(run("create_note_session", {{"req", {{"title", "Two"}, {"notes_md", "second"}, {"tag_ids", {"t"}}}}}));
    ASSERT_TRUE(first.is_string() && second.is_string());
    EXPECT_TRUE(first.get<std::string>().starts_with("tamsu-note-"));
    EXPECT_NE(first, second);
    // A title of blanks is stored as no title, and tags that were left out as an empty list.
    EXPECT_EQ(manifest(first).title, std::nullopt);
    EXPECT_EQ(manifest(first).tag_ids, std::vector<std::string>{});
    EXPECT_EQ(manifest(second).tag_ids, std::vector<std::string>{"t"});
    EXPECT_EQ(run("session_notes_load", {{"sessionId", first}}), R"("first")");
    EXPECT_EQ(run("session_notes_load", {{"sessionId", second}}), R"("second")");
    EXPECT_TRUE(s.events().empty());
    // notes_md may not be left out, unlike the tags.
    EXPECT_TRUE(message_of(run("create_note_session", {{"req", {{"title", "x"}}}})).starts_with("invalid args `req`"));
}

// ---- opening and listing

TEST_F(Library, ReadSessionAnswersTheManifestAsStoredAndLooksForSummaryMd) {
    const fs::path dir = add_session("s1");
    json stored = json::parse(testing_support::read_file(dir / "manifest.json"));
    // A key that the manifest record does not know. If the answer were built from the record
    // instead of the stored file, it would be lost.
    stored["x_unknown"] = {{"kept", true}};
    ASSERT_TRUE(syncsafe::write_atomic(dir / "manifest.json", stored.dump(2)));
    // This file alone makes the two commands disagree: read_session looks for summary.md and
    // reports no summary, session_meta_get reports one.
    ASSERT_TRUE(syncsafe::write_atomic(dir / "summary.json", "{}"));

    const json view = json::parse(run("read_session", {{"sessionId", "s1"}}));
    EXPECT_EQ(view["manifest_json"], stored);
    EXPECT_EQ(view["transcript_md"], nullptr);
    EXPECT_EQ(view["has_summary"], false);
    EXPECT_EQ(json::parse(run("session_meta_get", {{"sessionId", "s1"}}))["has_summary"], true);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(run("read_session", {{"sessionId", "s1"}}));
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "manifest_json", "transcript_md", "has_dedup", "has_transcript", "has_summary"}));

    EXPECT_EQ(error_of(run("read_session", {{"sessionId", "missing"}}))["kind"], "SessionNotFound");
    // A folder whose manifest cannot be parsed is a Config error, not a missing session.
    ASSERT_TRUE(syncsafe::write_atomic(dir / "manifest.json", "not json"));
    EXPECT_EQ(error_of(run("read_session", {{"sessionId", "s1"}}))["kind"], "Config");
}

TEST_F(Library, TheListingShowsANewSessionRightAfterItsEvent) {
    add_session("old");
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& row : json::parse(run("list_sessions", json::object()))) out.push_back(row["session_id"]);
        return out;
    };
    // Listed once before the new folder appears, so that a result kept from this call would show
    // up as a stale one below.
    EXPECT_EQ(ids(), std::vector<std::string>{"old"});
    // A folder that appears within the listing's time stamp resolution is seen through the event.
    add_session("new", [](records::SessionManifest& m) { m.created_at_unix_seconds = T + 10; });
    // The folder was written without any command and so announced by none; saving the notes sends
    // the event for it.
    EXPECT_EQ(run("session_notes_save", {{"sessionId", "new"}, {"markdown", "n"}}), "null");
    // The new session started ten seconds later and comes first, as the listing runs from the
    // newest back.
    EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
}

// ---- paths the page names

TEST_F(Library, SavingWritesOnlyAPathTheWindowsSaveDialogReturned) {
    // Neither out nor out/deep exists yet: a refused save must not create them, and an accepted
    // one must.
    const fs::path target = s.home.root / "out" / "deep" / "notes.md";
    const Seen refused = seen("save_text_file", {{"path", target.string()}, {"contents", "text"}});
    EXPECT_EQ(message_of(refused.answer), "config: write: path was not chosen in the save dialog");
    EXPECT_FALSE(fs::exists(s.home.root / "out"));

    // Stands in for the user's choice in the dialog. A choice is kept with its kind of dialog, its
    // window and its path, and the refusals below differ from it in one or two of these.
    s.shell.chosen_paths().record(tamsu_app::DialogKind::Save, "main", target.string());
    // Another window's choice, or the open dialog's, does not count.
    EXPECT_EQ(message_of(seen("save_text_file", {{"path", target.string()}, {"contents", "text"}}, "mini").answer),
              "config: write: path was not chosen in the save dialog");
    s.shell.chosen_paths().record(tamsu_app::DialogKind::Open, "main", (s.home.root / "other.md").string());
    EXPECT_EQ(message_of(run("save_text_file", {{"path", (s.home.root / "other.md").string()}, {"contents", "x"}})),
              "config: write: path was not chosen in the save dialog");
    EXPECT_FALSE(fs::exists(s.home.root / "out"));

    EXPECT_EQ(run("save_text_file", {{"path", target.string()}, {"contents", "text"}}), "null");
    EXPECT_EQ(testing_support::read_file(target), "text");
    // The choice is not used up by the first save: the same window can write that path again and
    // replace the contents.
    EXPECT_EQ(run("save_text_file", {{"path", target.string()}, {"contents", "again"}}), "null");
    EXPECT_EQ(testing_support::read_file(target), "again");
}

TEST_F(Library, ImportReadsOnlyARegularFileTheOpenDialogReturned) {
    const fs::path wav = s.home.root / "meeting.wav";
    // 48000 samples at 16000 per second make the 3.0 seconds that the answer reports.
    ASSERT_TRUE(wav::write_wav_i16(wav, std::vector<std::int16_t>(16000 * 3, 1000), 16000));
    const fs::path fifo = s.home.root / "pipe.wav";
    // Opening a FIFO for reading normally blocks until something opens it for writing, so an
    // import that opened its file before checking it would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto import = [&](const fs::path& p) { return run("import_audio_meeting", {{"req", {{"audio_path", p.string()}, {"title", "Call"}}}}); };

    // Refused although it is a proper sound file: it has not been chosen yet. The pipe below has
    // been, so its refusal is about the kind of file.
    EXPECT_EQ(message_of(import(wav)), "config: import audio: file was not chosen in the open dialog");
    s.shell.chosen_paths().record(tamsu_app::DialogKind::Open, "main", fifo.string());
    // Answered at once: the pipe is never opened, so nothing waits for a writer.
    EXPECT_EQ(message_of(import(fifo)), "config: import audio: not a regular file: " + fifo.string());
    // The refused imports did not even create the sessions folder.
    EXPECT_FALSE(fs::exists(sessions()));
    EXPECT_TRUE(s.events().empty());

    s.shell.chosen_paths().record(tamsu_app::DialogKind::Open, "main", wav.string());
    const Seen imported = seen("import_audio_meeting", {{"req", {{"audio_path", wav.string()}, {"title", "Call"}, {"tag_ids", {"t1"}}}}});
    const json answer = json::parse(imported.answer);
    EXPECT_EQ(answer["duration_secs"], 3.0);
    const std::string id = answer["session_id"];
    EXPECT_EQ(imported.events, (Events{{"library:changed", json{{"kind", "added"}, {"session_id", id}}.dump()}}));
    // The imported sound becomes the system track of the first chunk.
    EXPECT_TRUE(fs::exists(sessions() / id / "chunks/0001/system.wav"));
    // The hand-off comes after the session exists, as it names the new id; the trigger's name
    // stands before the facts.
    EXPECT_EQ(handed_over(),
              (std::vector<std::string>{"Imported " + json{{"session_id", id}, {"title", "Call"}, {"tag_ids", {"t1"}}, {"participants", json::array()}}.dump()}));
}

// ---- deletion and cuts

TEST_F(Library, DeletingHandsOverTheSnapshotTakenWhileTheFolderWasThere) {
    add_session("s1", [](records::SessionManifest& m) {
        m.title = "Board";
        m.tag_ids = {"t1", "t2"};
    });
    const Seen deleted = seen("delete_session", {{"sessionId", "s1"}});
    EXPECT_EQ(deleted.answer, "null");
    EXPECT_EQ(deleted.events, (Events{{"library:changed", R"({"kind":"deleted","session_id":"s1"})"}}));
    EXPECT_FALSE(fs::exists(sessions() / "s1"));
    // Title and tags could be read from the manifest alone, and that is gone by now, so they must
    // have been taken before the folder was removed.
    EXPECT_EQ(handed_over(), (std::vector<std::string>{R"(Deleted {"participants":[],"session_id":"s1","tag_ids":["t1","t2"],"title":"Board"})"}));

    // A linked folder is no session: neither the link nor what it leads to is removed.
    const fs::path outside = s.home.root / "outside";
    fs::create_directories(outside);
    ASSERT_TRUE(syncsafe::write_atomic(outside / "keep.txt", "k"));
    // The link sits where a session folder would, with its target outside the sessions folder.
    // Following it on deletion would remove files that belong to no session.
    fs::create_directory_symlink(outside, sessions() / "out");
    EXPECT_EQ(message_of(run("delete_session", {{"sessionId", "out"}})), "session not found: out");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(sessions() / "out"));
    // Still the one from s1: the refused deletion handed nothing over.
    EXPECT_EQ(handed_over().size(), 1u);
}

TEST_F(Library, CutsReadTheirOwnArgumentsAndAnnounceFinalizedSessions) {
    app_core_test::SessionWriter w(sessions() / "s1", "s1");
    w.manifest.created_at_unix_seconds = T;
    w.manifest.finalized_at_unix_seconds = T + 10;
    // Each chunk holds 32000 samples, 2 seconds at 16000 per second, and the second starts at 2.
    // The session is 4 seconds long, so a cut at 3000 ms falls inside the second chunk.
    w.add_chunk(1, 0, std::vector<std::int16_t>(32000, 100), std::vector<std::int16_t>(32000, 200), 2);
    w.add_chunk(2, 2, std::vector<std::int16_t>(32000, 100), std::vector<std::int16_t>(32000, 200), 2);
    w.track(1, records::TrackKind::mic).segments = {app_core_test::segment(0, 1000, "one")};
    w.track(2, records::TrackKind::mic).segments = {app_core_test::segment(0, 1000, "two")};
    w.write();

    // The argument errors come from the spawned body: the handler has already returned.
    for (const json& cut : {json(-1), json(1.5), json("3000"), json(nullptr)}) {
        // Negative, fractional, quoted and null cuts are refused alike, and by each of the two
        // commands under its own name.
        SCOPED_TRACE(cut.dump());
        for (const char* name : {"truncate_session_after", "split_session_at"})
            EXPECT_TRUE(message_of(run(name, {{"sessionId", "s1"}, {"cutMs", cut}})).starts_with(std::string("invalid args `cutMs` for command `") + name))
                << name;
    }
    EXPECT_TRUE(s.events().empty());

    const Seen split = seen("split_session_at", {{"sessionId", "s1"}, {"cutMs", 3000}});
    const json answer = json::parse(split.answer);
    const std::string fresh = answer["new_session_id"];
    // The shortened session is announced first and the new one after it, both before the answer.
    EXPECT_EQ(split.events, (Events{{"library:changed", R"({"kind":"finalized","session_id":"s1"})"},
                                    {"library:changed", json{{"kind", "finalized"}, {"session_id", fresh}}.dump()}}));
    EXPECT_TRUE(fs::exists(sessions() / fresh / "manifest.json"));

    // After the split s1 still has two chunks, covering 0 to 3 seconds. A cut at 1000 ms removes
    // the second and shortens the first, which gives one removed, one kept and a duration of 1.
    const Seen truncated = seen("truncate_session_after", {{"sessionId", "s1"}, {"cutMs", 1000}});
    EXPECT_EQ(truncated.answer, R"({"chunks_removed":1,"chunks_kept":1,"duration_seconds":1})");
    EXPECT_EQ(truncated.events.back(), (std::pair<std::string, std::string>{"library:changed", R"({"kind":"finalized","session_id":"s1"})"}));
}

// ---- speakers

TEST_F(Library, SpeakerEditsSendUpdatedAndRerenderOnlyAnExistingTranscript) {
    add_session("bare");
    const Seen added = seen("add_session_speaker", {{"sessionId", "bare"}, {"displayName", "Ann"}});
    // Speakers added by hand get ids from 10000 up, apart from the small cluster ids in the
    // segments. The second one must be at least 10001, so the first id is not given out again.
    EXPECT_GE(json::parse(added.answer).get<std::uint32_t>(), 10000u);
    EXPECT_EQ(added.events, (Events{{"library:changed", updated("bare")}}));
    EXPECT_FALSE(fs::exists(sessions() / "bare" / "transcript.md"));
    // Explicit nulls behave as the missing keys.
    EXPECT_GE(json::parse(run("add_session_speaker", {{"sessionId", "bare"}, {"displayName", "Bo"}, {"email", nullptr}, {"voiceprintId", nullptr}}))
                  .get<std::uint32_t>(),
              10001u);

    app_core_test::SessionWriter w(sessions() / "s1", "s1");
    w.add_chunk(1, 0, {}, {});
    // The segment belongs to cluster 3, which the label, detach and remove calls below refer to.
    w.track(1, records::TrackKind::system).segments = {app_core_test::segment(0, 1000, "hello", 3)};
    w.write();
    EXPECT_EQ(run("set_session_speaker_label", {{"sessionId", "s1"}, {"clusterId", 3}, {"displayName", "Cleo"}}), "null");
    // The name can be in the transcript only if labelling rendered it again.
    EXPECT_NE(testing_support::read_file(sessions() / "s1" / "transcript.md").find("Cleo"), std::string::npos);
    EXPECT_EQ(run("detach_speaker_voiceprint", {{"sessionId", "s1"}, {"clusterId", 3}}), "null");
    EXPECT_EQ(run("remove_speaker_cluster", {{"sessionId", "s1"}, {"clusterId", 3}}), "null");
    // With the cluster removed, its name must be gone from the transcript as well.
    EXPECT_EQ(testing_support::read_file(sessions() / "s1" / "transcript.md").find("Cleo"), std::string::npos);
    // One event for each successful edit: two on bare and three on s1.
    EXPECT_EQ(library_changes(), (std::vector<std::string>{updated("bare"), updated("bare"), updated("s1"), updated("s1"), updated("s1")}));

    // A missing session: SessionNotFound, no event, no file.
    const auto events = s.events().size();
    // The arguments are complete for every command, so the missing session is the one thing left
    // to refuse.
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"add_session_speaker", {{"sessionId", "gone"}, {"displayName", "X"}}},
             {"set_session_speaker_label", {{"sessionId", "gone"}, {"clusterId", 1}, {"displayName", "X"}}},
             {"remove_speaker_cluster", {{"sessionId", "gone"}, {"clusterId", 1}}},
             {"detach_speaker_voiceprint", {{"sessionId", "gone"}, {"clusterId", 1}}}}) {
        EXPECT_EQ(error_of(run(name, args))["kind"], "SessionNotFound") << name;
    }
    EXPECT_EQ(s.events().size(), events);
    EXPECT_FALSE(fs::exists(sessions() / "gone"));
}

TEST_F(Library, ClusterIdsAreUnsigned32BitIntegers) {
    add_session("s1");
    // 4294967296 is 2 to the 32nd, one more than a 32-bit id can hold; cut to 32 bits it would
    // become 0 and name another cluster.
    for (const json& cluster : {json("3"), json(1.5), json(-1), json(4294967296LL)})
        for (const char* name : {"set_session_speaker_label", "remove_speaker_cluster", "detach_speaker_voiceprint"}) {
            // One set of arguments serves all three commands; displayName belongs to the label
            // command.
            const std::string answer = run(name, {{"sessionId", "s1"}, {"clusterId", cluster}, {"displayName", "X"}});
            EXPECT_TRUE(message_of(answer).starts_with(std::string("invalid args `clusterId` for command `") + name)) << name << " " << cluster;
        }
    EXPECT_TRUE(s.events().empty());
}

TEST_F(Library, ANonFiniteMatchConfidenceListsAsNull) {
    app_core_test::SessionWriter w(sessions() / "s1", "s1");
    w.add_chunk(1, 0, {}, {});
    w.track(1, records::TrackKind::system).segments = {app_core_test::segment(0, 1500, "  hi  ", 3)};
    records::SpeakerLabel label;
    label.cluster_id = 3;
    label.display_name = "Ann";
    label.voiceprint_id = "vp";
    // 0.25 has an exact binary form, so it is written as "0.25" and the text search further down
    // can find it.
    label.match_confidence = 0.25f;
    w.manifest.speaker_map = {label};
    w.write();
    const std::string listed = run("list_session_speakers", {{"sessionId", "s1"}});
    // The sample is trimmed, from "  hi  " to "hi", and speech_ms is the length of the one
    // segment, 0 to 1500.
    EXPECT_EQ(listed, R"([{"cluster_id":3,"display_name":"Ann","email":null,"voiceprint_id":"vp","match_confidence":0.25,)"
                      R"("is_user_labeled":true,"sample_text":"hi","speech_ms":1500,"side":"remote"}])");
    std::string text = testing_support::read_file(sessions() / "s1" / "manifest.json");
    const auto at = text.find("0.25");
    ASSERT_NE(at, std::string::npos);
    // NaN is not valid JSON, so it is put in as text; the json library would write null in its
    // place.
    text.replace(at, 4, "NaN");
    ASSERT_TRUE(syncsafe::write_atomic(sessions() / "s1" / "manifest.json", text));
    // The session must still be readable with that value in its manifest. The answer is parsed as
    // strict JSON here, so a bare NaN in it would make the parser throw.
    EXPECT_EQ(json::parse(run("list_session_speakers", {{"sessionId", "s1"}}))[0]["match_confidence"], nullptr);
    add_session("bare");
    // A session without speakers lists as an empty array, not as an error.
    EXPECT_EQ(run("list_session_speakers", {{"sessionId", "bare"}}), "[]");
}

}  // namespace
