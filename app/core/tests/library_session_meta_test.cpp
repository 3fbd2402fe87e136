// Opening one meeting and editing what describes it: the folder view, the metadata view and update,
// tag assignment with use counts, notes and the integrations a session was sent to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <thread>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/session.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/state.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/process_race.hpp"

namespace {

using app_core_test::bytes_of;
using app_core_test::error_of;
using app_core_test::identity;

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
namespace tags = app_core::commands::library;
using app_core_test::LibraryProfile;

// Handed to update_meta as the current time, so the upper date bound is exact and does not move
// with the real clock.
constexpr std::uint64_t NOW = 1'800'000'000;

// If the manifest cannot be loaded, the failure is recorded and a default manifest returned, so
// the caller's comparisons go on without touching an error result.
records::SessionManifest manifest_of(const LibraryProfile& p, std::string_view id) {
    auto m = records::load_manifest(p.folder(id));
    EXPECT_TRUE(m);
    return m.value_or(records::SessionManifest{});
}

// Sets nothing but the id. Every other field stays absent, which means "leave unchanged", and a
// test fills in just what it wants to change.
records::SessionMetaUpdate update(std::string id) {
    records::SessionMetaUpdate u;
    u.session_id = std::move(id);
    return u;
}

TEST(ReadSession, TheFolderAsItIs) {
    LibraryProfile p;
    // The keys are out of order at every depth. The view is expected to give them sorted, while
    // the array keeps its order.
    p.write_manifest_text("s1", R"({"zeta": 1, "alpha": {"b": 2, "a": [3, {"y": 0, "x": 1}]}})");
    // transcript.json alone sets has_transcript, yet transcript_md stays null because the text
    // comes from transcript.md.
    p.write_file("s1", "transcript.json");
    p.write_file("s1", "summary.json");  // summary.md is what counts here
    auto view = sessions::read_session(p.profile(), "s1");
    ASSERT_TRUE(view) << error_of(view);
    EXPECT_EQ(*jsonrec::write_compact(*view),
              R"({"session_id":"s1","manifest_json":{"alpha":{"a":[3,{"x":1,"y":0}],"b":2},"zeta":1},"transcript_md":null,)"
              R"("has_dedup":false,"has_transcript":true,"has_summary":false})");

    p.write_file("s1", "transcript.md", "# words\n");
    p.write_file("s1", "transcript.dedup.json");
    p.write_file("s1", "summary.md");
    view = sessions::read_session(p.profile(), "s1");
    ASSERT_TRUE(view) << error_of(view);
    EXPECT_EQ(view->transcript_md, "# words\n");
    EXPECT_TRUE(view->has_dedup && view->has_summary);
}

TEST(ReadSession, Errors) {
    LibraryProfile p;
    EXPECT_EQ(error_of(sessions::read_session(p.profile(), "nope")), "session not found: nope");
    // The second line is two spaces, the seven characters of the quoted key, a colon and a space:
    // 11 in all. The text ends there, hence column 11 in the error.
    p.write_manifest_text("s1", "{\n  \"title\": ");
    const auto bad = error_of(sessions::read_session(p.profile(), "s1"));
    EXPECT_TRUE(bad.starts_with("config: ") && bad.ends_with(" at line 2 column 11")) << bad;
    // The manifest is passed on as plain JSON without checking its shape, so even an array is
    // accepted. session_meta_get, in contrast, checks the schema version.
    p.write_manifest_text("s2", "[1, \"any JSON\"]");
    auto any = sessions::read_session(p.profile(), "s2");
    ASSERT_TRUE(any) << error_of(any);
    EXPECT_EQ(any->manifest_json.dump(), R"([1,"any JSON"])");
    // The folder exists but has no manifest, which is reported as an io error and not as "session
    // not found".
    fs::create_directories(p.folder("s3"));
    EXPECT_TRUE(error_of(sessions::read_session(p.profile(), "s3")).starts_with("io: ")) << error_of(sessions::read_session(p.profile(), "s3"));
}

TEST(SessionMetaGet, TheManifestFieldsAndTwoFiles) {
    LibraryProfile p;
    auto m = LibraryProfile::manifest("s1", 1'700'000'000, "Weekly");
    // Not in alphabetical order, to show that the view keeps the order of the manifest.
    m.tag_ids = {"t2", "t1"};
    m.attendees = {{"Ann", records::AttendeeRole::self}, {"Bo", records::AttendeeRole::other}};
    // The view gives the number of segments, not the segments themselves.
    m.recording_segments.resize(3);
    m.sent_integration_ids = {"i1"};
    p.add_session(m);
    p.write_file("s1", "notes.md");
    // Does not set has_summary in this view, although it does in read_session. The two flags share
    // a name but follow different files.
    p.write_file("s1", "summary.md");
    auto view = sessions::session_meta_get(p.profile(), "s1");
    ASSERT_TRUE(view) << error_of(view);
    EXPECT_EQ(*jsonrec::write_compact(*view),
              R"({"session_id":"s1","title":"Weekly","tag_ids":["t2","t1"],"attendees":[{"display_name":"Ann","role":"self"},)"
              R"({"display_name":"Bo","role":"other"}],"has_notes":true,"has_summary":false,"recording_segments":3,)"
              R"("sent_integration_ids":["i1"]})");
}

TEST(SessionMetaGet, ReadingErrors) {
    LibraryProfile p;
    // An unknown id shows up here as a failed read of its manifest path, where read_session
    // answers "session not found".
    const auto missing = error_of(sessions::session_meta_get(p.profile(), "nope"));
    EXPECT_TRUE(missing.starts_with("config: read " + (p.folder("nope") / "manifest.json").string() + ": ")) << missing;
    auto v4 = LibraryProfile::manifest("s1", 1);
    v4.schema_version = 4;
    p.add_session(v4);
    EXPECT_EQ(error_of(sessions::session_meta_get(p.profile(), "s1")), "config: session s1: manifest schema v4 unsupported (expected v3)");
}

TEST(UpdateMeta, TheDateBoundsAreInclusive) {
    struct Case {
        std::int64_t value;
        bool accepted;
    };
    const std::int64_t now = NOW;
    // The lower bound 946684800 is the start of the year 2000 in UTC, and the upper one is two
    // days (172800 seconds) after now. Each is tested with its neighbour just outside, and the
    // extremes of the type must be refused as well.
    const std::vector<Case> cases = {
        {946684799, false}, {946684800, true}, {now + 172800, true}, {now + 172801, false},
        {INT64_MIN, false}, {INT64_MAX, false},
    };
    for (const auto& c : cases) {
        // A new profile for each case, so the single contact expected below cannot come from an
        // earlier one.
        LibraryProfile p;
        const fs::path file = p.add_session(LibraryProfile::manifest("s1", 1'700'000'000, "Old")) / "manifest.json";
        const std::string before = bytes_of(file);
        auto req = update("s1");
        // The title and the attendees are valid in every case. When the date is refused they must
        // not reach the manifest either: its fields change together or not at all.
        req.title = "New";
        req.attendees = std::vector<records::Attendee>{{"Cleo", records::AttendeeRole::other}};
        req.created_at_unix_seconds = c.value;
        auto r = sessions::update_meta(p.profile(), req, NOW);
        // The attendees' contacts are made either way.
        auto book = app_core::file_cache::load_contacts(p.profile());
        ASSERT_TRUE(book);
        ASSERT_EQ(book->contacts.size(), 1u) << c.value;
        EXPECT_EQ(book->contacts[0].display_name, "Cleo");
        if (c.accepted) {
            ASSERT_TRUE(r) << c.value << " " << error_of(r);
            EXPECT_EQ(manifest_of(p, "s1").created_at_unix_seconds, c.value);
            EXPECT_EQ(manifest_of(p, "s1").title, "New");
        } else {
            EXPECT_EQ(error_of(r), "config: That date doesn't look right \u2014 pick a date between 2000 and now.") << c.value;
            // Compares the whole file, so a partial write of the title or the attendees would
            // show.
            EXPECT_EQ(bytes_of(file), before) << c.value;
        }
    }
}

TEST(UpdateMeta, AbsentAndNullLeaveFieldsAndNothingChangedWritesNothing) {
    LibraryProfile p;
    auto m = LibraryProfile::manifest("s1", 1'700'000'000, "Old");
    m.tag_ids = {"b"};
    const fs::path file = p.add_session(m) / "manifest.json";
    auto b = tags::create_tag(p.profile(), {"B", "#000000", std::nullopt, std::nullopt});
    ASSERT_TRUE(b);

    // Taken before an update that names no field. The call must succeed and leave the manifest
    // file untouched, not write the same content again.
    const std::string before = identity(file);
    ASSERT_TRUE(sessions::update_meta(p.profile(), update("s1"), NOW));
    EXPECT_EQ(identity(file), before);

    // Read from request text: null and a missing key both leave a field; an empty title is stored.
    for (const char* text : {R"({"session_id":"s1","title":null,"tag_ids":null})", R"({"session_id":"s1"})"}) {
        // Goes through the request reader, so that null and a missing key are tested as they
        // arrive in a request and not as fields set in C++.
        auto req = jsonrec::read_ipc_text<records::SessionMetaUpdate>(text);
        ASSERT_TRUE(req) << req.error();
        ASSERT_TRUE(sessions::update_meta(p.profile(), *req, NOW));
        EXPECT_EQ(manifest_of(p, "s1").title, "Old");
    }
    auto req = update("s1");
    // An empty string is a value, unlike null: it replaces the old title.
    req.title = "";
    req.tag_ids = std::vector<std::string>{b->id};
    ASSERT_TRUE(sessions::update_meta(p.profile(), req, NOW));
    EXPECT_EQ(manifest_of(p, "s1").title, "");
    EXPECT_EQ(manifest_of(p, "s1").tag_ids, std::vector<std::string>{b->id});
    // The counts follow the meetings whichever command gave them their tags.
    const auto listed = tags::list_tags(p.profile());
    // The manifest started with the tag id "b", which was never created as a tag. Only the created
    // tag is listed, with this one session as its use.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).id, b->id);
    EXPECT_EQ(listed->at(0).use_count, 1u);
}

TEST(UpdateMeta, RequestReading) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A request may be an object or an array. The array is read by position: session_id, title,
    // tag_ids, attendees, created_at_unix_seconds, with null for an absent field. A fractional
    // time is refused, and so is a request without session_id.
    const std::vector<Case> cases = {
        {R"({"session_id":"s1","created_at_unix_seconds":1700000000})", true},
        {R"({"session_id":"s1","created_at_unix_seconds":1700000000.5})", false},
        {R"(["s1",null,null,null,null])", true},
        {R"(["s1","T",["a"],[{"display_name":"A","role":"self"}],5])", true},
        {R"({"title":"T"})", false},
    };
    for (const auto& c : cases) {
        auto r = jsonrec::read_ipc_text<records::SessionMetaUpdate>(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text << " " << (r ? "" : r.error());
    }
}

TEST(AssignTags, UseCountsFollowTheSetAndTheListIsStoredAsGiven) {
    struct Case {
        std::vector<std::string> stored, given;
        std::uint32_t a, b;  // the use counts afterwards; another session carries both throughout
    };
    // The other session gives each tag a count of 1, and s1 adds at most 1 more. Going from B to A
    // therefore ends at 2 and 1, and giving A twice still ends at 2 because a count is of
    // sessions, not of list entries.
    const std::vector<Case> cases = {
        {{"B"}, {"A"}, 2, 1},
        {{}, {"A", "A"}, 2, 1},
        {{"A", "B"}, {"B", "A"}, 2, 2},
        {{"A", "B"}, {}, 1, 1},
    };
    for (const auto& c : cases) {
        LibraryProfile p;
        // Maps the names used in the table to the ids create_tag returned, since manifests store
        // ids.
        std::map<std::string, std::string> ids;
        for (const char* name : {"A", "B"}) {
            auto t = tags::create_tag(p.profile(), {name, "#112233", std::nullopt, std::nullopt});
            ASSERT_TRUE(t);
            ids[name] = t->id;
        }
        auto ids_of = [&](const std::vector<std::string>& names) {
            std::vector<std::string> out;
            for (const auto& n : names) out.push_back(ids[n]);
            return out;
        };
        p.add_session(LibraryProfile::manifest("other", 1));
        ASSERT_TRUE(tags::assign_tags(p.profile(), "other", ids_of({"A", "B"})));
        auto m = LibraryProfile::manifest("s1", 1);
        // Written straight into the manifest, not through assign_tags, so the counts must come out
        // right for tags that no command assigned.
        m.tag_ids = ids_of(c.stored);
        p.add_session(m);
        ASSERT_TRUE(tags::assign_tags(p.profile(), "s1", ids_of(c.given)));
        // The list is compared as a whole, so its order and a repeated id must survive even though
        // the count ignores both.
        EXPECT_EQ(manifest_of(p, "s1").tag_ids, ids_of(c.given));
        std::map<std::string, std::uint32_t> counts;
        const auto listed = tags::list_tags(p.profile());
        ASSERT_TRUE(listed);
        for (const auto& t : *listed) counts[t.name] = t.use_count;
        EXPECT_EQ(counts["A"], c.a) << testing::PrintToString(c.given);
        EXPECT_EQ(counts["B"], c.b) << testing::PrintToString(c.given);
    }
}

// Two writers in two processes assign and drop tags on the same sessions at once, five rounds: after
// each round every tag counts exactly the sessions that carry it.
TEST(AssignTags, TwoWritersLeaveEveryCountEqualToTheSessionsCarryingTheTag) {
    LibraryProfile p;
    std::vector<std::string> ids;
    for (const char* name : {"A", "B", "C"}) {
        auto t = tags::create_tag(p.profile(), {name, "#112233", std::nullopt, std::nullopt});
        ASSERT_TRUE(t);
        ids.push_back(t->id);
    }
    const std::vector<std::string> sessions_ = {"s1", "s2"};
    for (const auto& id : sessions_) p.add_session(LibraryProfile::manifest(id, 1));
    // A fixed seed starts the generator from the same state in every run.
    std::mt19937 rng(113);
    for (int round = 0; round < 5; ++round) {
        const auto acked = testing_support::race_processes({.writers = 2, .steps = 40, .kill_chance = 0.0}, rng, [&](int w, int step) {
            // Derived from the writer, step and round alone, so every run makes the same
            // assignments and only their interleaving differs. The low three bits choose the tags
            // and the lowest also chooses the session: writer 1 at step 0 of round 0 gets k = 131,
            // whose low bits 011 give A and B to s2.
            const unsigned k = static_cast<unsigned>(w * 131 + step * 17 + round * 7);
            std::vector<std::string> given;
            for (unsigned t = 0; t < ids.size(); ++t)
                if ((k >> t) & 1u) given.push_back(ids[t]);
            return tags::assign_tags(p.profile(), sessions_[k % 2], given).has_value();
        });
        // No writer is killed, so all 40 assignments of each must have succeeded. Without this
        // check a refused write could pass unnoticed, because the counts might still agree.
        for (const auto& steps : acked) ASSERT_EQ(steps.size(), 40u) << round;
        const auto listed = tags::list_tags(p.profile());
        ASSERT_TRUE(listed);
        // The expected count is worked out from the sessions themselves, whichever writer came
        // last.
        for (const auto& t : *listed)
            EXPECT_EQ(t.use_count, sessions::sessions_using_tag(p.profile(), t.id).size()) << "round " << round << " " << t.name;
    }
}

// Puts an error in angle brackets, so one string comparison can tell failed loading from empty
// notes and from notes with text.
std::string notes_of(const app_core::state::AppState& app, std::string_view id) {
    auto notes = sessions::read_notes(app, id);
    return notes ? *notes : "<" + notes.error().message() + ">";
}

TEST(Notes, LoadAndSave) {
    LibraryProfile p;
    app_core::state::AppState app(p.profile());
    p.add_session(LibraryProfile::manifest("s1", 1));
    EXPECT_EQ(notes_of(app, "s1"), "");
    EXPECT_EQ(notes_of(app, "nope"), "");

    // Without notes_md_relative the manifest gains it; with it, only notes.md is written.
    ASSERT_TRUE(sessions::save_notes(p.profile(), "s1", "# first\n"));
    EXPECT_EQ(notes_of(app, "s1"), "# first\n");
    EXPECT_EQ(manifest_of(p, "s1").notes_md_relative, jsonrec::Path("notes.md"));
    const fs::path file = p.folder("s1") / "manifest.json";
    // Taken after the first save has put the notes path into the manifest. From then on a save has
    // no reason to write the manifest again.
    const std::string before = identity(file);
    ASSERT_TRUE(sessions::save_notes(p.profile(), "s1", "# second\n"));
    EXPECT_EQ(identity(file), before);
    EXPECT_EQ(notes_of(app, "s1"), "# second\n");

    // Loading notes for an unknown session gives empty text, but saving them is an error.
    EXPECT_TRUE(error_of(sessions::save_notes(p.profile(), "nope", "x")).starts_with("io: ")) << error_of(sessions::save_notes(p.profile(), "nope", "x"));
}

// Notes that are there but cannot be read load as an error, not as empty notes, and a save leaves
// them and the manifest as they were: the text saved was never written over what the user has. A
// link in the file's place counts as no notes, and a save then puts the session's own file there.
TEST(Notes, NotesThatCannotBeReadAreAnErrorAndNoSaveReplacesThem) {
    struct Row {
        const char* name;
        // Puts the obstacle at the notes path. It runs after the session was added, because the
        // file belongs inside that session's folder.
        std::function<void(const LibraryProfile& p, const fs::path& notes)> make;
        std::string error;  // of the load; the save's ends with "; not replaced"
        int denied = 0;     // errno of every read of notes.md (tests run as root, where mode 000 is read)
    };
    // In the second row the byte E9 opens a multi-byte sequence that the line break cuts short.
    // The FIFO has no writer, so a plain blocking open for reading would hang: its file type has
    // to be noticed first.
    const Row rows[] = {
        {"unreadable", [](const LibraryProfile& p, const fs::path&) { p.dir.write("sessions/s1/notes.md", "# mine\n"); },
         "io: notes.md: Permission denied", EACCES},
        {"not UTF-8", [](const LibraryProfile& p, const fs::path&) { p.dir.write("sessions/s1/notes.md", "caf\xe9\n"); },
         "io: notes.md: stream did not contain valid UTF-8"},
        {"a FIFO", [](const LibraryProfile&, const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "io: notes.md: not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LibraryProfile p;
        app_core::state::AppState app(p.profile());
        const fs::path notes = p.add_session(LibraryProfile::manifest("s1", 1)) / "notes.md";
        row.make(p, notes);
        // Both are taken after the obstacle is in place and before the load and the save, so they
        // show any change made by either.
        const std::string before = identity(notes), manifest_before = identity(p.folder("s1") / "manifest.json");
        // Stays in force until the end of this pass. It returns the row's errno for reads of this
        // one path and 0 for everything else. For the rows without an errno it injects nothing,
        // and the error comes from the file itself.
        syncsafe::seam::Scoped denied(
            [&](syncsafe::seam::Step step, const fs::path& path) { return step == syncsafe::seam::Step::Read && path == notes ? row.denied : 0; },
            [](std::uint64_t) {});
        EXPECT_EQ(notes_of(app, "s1"), "<" + row.error + ">");
        // The save fails for the same reason as the load: it has to read the existing notes before
        // it may replace them.
        EXPECT_EQ(error_of(sessions::save_notes(p.profile(), "s1", "typed on an empty page")), row.error + "; not replaced");
        EXPECT_EQ(identity(notes), before);
        EXPECT_EQ(identity(p.folder("s1") / "manifest.json"), manifest_before);
    }
    LibraryProfile p;
    app_core::state::AppState app(p.profile());
    const fs::path notes = p.add_session(LibraryProfile::manifest("s1", 1)) / "notes.md";
    // A second temporary folder, so the link's target lies outside the profile.
    testing_support::TempDir outside;
    const fs::path elsewhere = outside.write("elsewhere.md", "not the session's");
    fs::create_symlink(elsewhere, notes);
    // The link is not followed: the text of its target must not appear as the session's notes.
    EXPECT_EQ(notes_of(app, "s1"), "");
    ASSERT_TRUE(sessions::save_notes(p.profile(), "s1", "# own\n"));
    EXPECT_EQ(notes_of(app, "s1"), "# own\n");
    // The save replaced the link itself. Writing through it would have changed this file.
    EXPECT_EQ(testing_support::read_file(elsewhere), "not the session's");
}

TEST(MarkIntegrationSent, OnceOnly) {
    LibraryProfile p;
    const fs::path file = p.add_session(LibraryProfile::manifest("s1", 1)) / "manifest.json";
    ASSERT_TRUE(sessions::mark_integration_sent(p.profile(), "s1", "i1"));
    // Taken after the first call has stored the id. The repeated call must succeed, but without
    // adding a second entry or writing the manifest.
    const std::string written = identity(file);
    ASSERT_TRUE(sessions::mark_integration_sent(p.profile(), "s1", "i1"));
    EXPECT_EQ(identity(file), written);
    EXPECT_EQ(manifest_of(p, "s1").sent_integration_ids, std::vector<std::string>{"i1"});
}

}  // namespace
