// Deleting a session: the ids accepted, links out of sessions/ (and to it), a plain file or nothing in
// the session's place, the event that follows every outcome and the hand-off after a real deletion.
#include <gtest/gtest.h>

#include <mutex>

#include "app_core/commands/library/delete_session.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_wiring.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = app_core::commands::library;
namespace pl = app_core::commands::pipeline;

// Bus events, snapshots and hand-offs all append to one log, and the last two also record whether
// the session folder exists at that moment. That lets a test compare order and disk state in one
// assertion. Member order matters: app needs profile, which needs root, and seen_hand_offs comes
// last so it is destroyed before the log and mutex its lambda uses.
class DeleteSession : public ::testing::Test {
protected:
    testing_support::TempDir root;
    fs::path profile = root / "profile";
    app_core::state::AppState app{profile};
    app_core::events::EventBus bus;
    std::shared_ptr<app_core_test::RecordingSink> pages = std::make_shared<app_core_test::RecordingSink>();
    app_core::commands::recording::ActiveRecordingHandle active;
    pl::Services services = pl::production_services();
    std::mutex mutex;
    std::vector<std::string> log;  // events and hand-offs in the order they happened
    app_core_test::ScopedWiring seen_hand_offs{[this](app_core::wiring::Wiring& w) {
        w.workflow_hand_off = [this](app_core::state::AppState&, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
            // Dereferencing title relies on the snapshot stub in the constructor, which fills it
            // with the session id.
            const std::string id = *snapshot.title;
            note("hand-off " + std::string(records::variant_name(trigger)) + " " + id + (there(id) ? " (folder there)" : " (folder gone)"));
        };
    }};

    DeleteSession() {
        // The symlink tests create links directly in sessions/, and creating a link does not
        // create its parent folder.
        fs::create_directories(profile / "sessions");
        bus.listen("library:changed", [this](std::string_view payload) { note("library:changed " + std::string(payload)); });
        // The stub builds the snapshot from the id alone, so the manifests written by add can stay
        // an empty object.
        services.session_snapshot = [this](app_core::state::AppState&, const std::string& id)
            -> std::expected<app_core::sessions::WorkflowSnapshot, app_core::error::AppError> {
            note("snapshot " + id + (there(id) ? " (folder there)" : " (folder gone)"));
            return app_core::sessions::WorkflowSnapshot{id, id, {}, {}};
        };
    }
    // Follows links, so a link whose target is missing counts as gone. The error_code overload
    // reports a failure as false instead of throwing.
    bool there(const std::string& id) const {
        std::error_code ec;
        return fs::exists(profile / "sessions" / id, ec);
    }
    void note(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    // The nested chunk file means a deletion has to remove a whole tree, not just one level.
    fs::path add(const std::string& id) {
        root.write("profile/sessions/" + id + "/manifest.json", "{}");
        root.write("profile/sessions/" + id + "/chunks/0001/mic.wav", "RIFF");
        return profile / "sessions" / id;
    }
    std::string run(const std::string& id) {
        // Clearing first ties log.back() and whole-log comparisons to this one call, even inside a
        // loop over ids.
        log.clear();
        auto r = session::delete_session_command(app, bus, active, services, id);
        return r ? "ok" : r.error().message();
    }
    // ordered_json keeps insertion order, so the text matches exactly: for s1 it is
    // library:changed {"kind":"deleted","session_id":"s1"}.
    static std::string changed(const std::string& id) {
        return "library:changed " + nlohmann::ordered_json{{"kind", "deleted"}, {"session_id", id}}.dump();
    }
};

TEST_F(DeleteSession, IdTable) {
    const std::vector<std::string> refused{"..", ".x", "a/b", "a\\b", "", std::string(256, 'a'), "é", "a b", "../x"};
    // An empty id joined to the path would mean sessions/ itself and ".." the profile, so x would
    // vanish if either were deleted.
    add("x");
    for (const auto& id : refused) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(id), "config: invalid session id: " + id);
        EXPECT_EQ(log.back(), changed(id));
    }
    EXPECT_TRUE(fs::exists(profile / "sessions/x/manifest.json"));
    // These sit just inside the limits: two dots are fine within a name though ".." is refused,
    // and 255 characters pass where 256 fail.
    for (const std::string& id : std::vector<std::string>{"a..b", "a-1_b.2", std::string(255, 'z')}) {
        SCOPED_TRACE(id);
        const auto dir = add(id);
        EXPECT_EQ(run(id), "ok");
        EXPECT_FALSE(fs::exists(dir));
    }
}

TEST_F(DeleteSession, SnapshotBeforeTheRemovalHandOffAfterTheEvent) {
    add("s1");
    add("s2");
    EXPECT_EQ(run("s1"), "ok");
    // The snapshot has to be taken while the folder exists, because by the time of the hand-off
    // there is nothing left to read.
    EXPECT_EQ(log, (std::vector<std::string>{"snapshot s1 (folder there)", changed("s1"), "hand-off Deleted s1 (folder gone)"}));
    EXPECT_TRUE(fs::exists(profile / "sessions/s2/chunks/0001/mic.wav"));
}

TEST_F(DeleteSession, NothingThereIsNotFoundAndStillAnnouncedWithoutHandOff) {
    root.write("profile/sessions/plain", "a file, not a session");
    fs::create_symlink(profile / "sessions/plain", profile / "sessions/file-link");
    for (const std::string id : {"plain", "missing", "file-link"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(id), "session not found: " + id);
        EXPECT_EQ(log.back(), changed(id));
        // Only hand-offs are ruled out here; a snapshot line before the event would not fail the
        // test.
        for (const auto& line : log) EXPECT_FALSE(line.starts_with("hand-off")) << line;
    }
    EXPECT_TRUE(fs::is_regular_file(profile / "sessions/plain"));
}

TEST_F(DeleteSession, LinkedFoldersAreNoSessionsAndNothingIsDeleted) {
    root.write("outside/meeting/manifest.json", "{}");
    root.write("profile/sessions-old/manifest.json", "{}");
    add("kept");
    fs::create_directory_symlink(root / "outside/meeting", profile / "sessions/out");
    // The target's path begins with the same text as sessions/, so a plain string prefix
    // comparison would wrongly place it inside.
    fs::create_directory_symlink(profile / "sessions-old", profile / "sessions/sibling");
    // A relative target resolves from the link's own folder, so "." is sessions/ itself, the same
    // place root reaches by full path.
    fs::create_directory_symlink(".", profile / "sessions/loop");
    fs::create_directory_symlink(profile / "sessions", profile / "sessions/root");
    // A link to another session of the library: that session stays.
    fs::create_directory_symlink("kept", profile / "sessions/lnk");
    for (const std::string id : {"out", "sibling", "loop", "root", "lnk"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(run(id), "session not found: " + id);
        EXPECT_EQ(log.back(), changed(id));
        // is_symlink examines the link and not its target, so this shows that the link itself was
        // left in place.
        EXPECT_TRUE(fs::is_symlink(profile / "sessions" / id));
        for (const auto& line : log) EXPECT_FALSE(line.starts_with("hand-off")) << line;
    }
    EXPECT_TRUE(fs::exists(root / "outside/meeting/manifest.json"));
    EXPECT_TRUE(fs::exists(profile / "sessions-old/manifest.json"));
    EXPECT_TRUE(fs::exists(profile / "sessions/kept/chunks/0001/mic.wav"));
}

TEST_F(DeleteSession, AProfileReachedThroughALinkStillDeletes) {
    add("s1");
    fs::create_directory_symlink(profile, root / "linked");
    // Only the profile path goes through a link here; s1 is a real folder in sessions/, so it
    // still counts as a session. The call skips the command wrapper and so needs no bus or
    // services.
    app_core::state::AppState linked(root / "linked");
    ASSERT_TRUE(session::delete_session(linked, "s1"));
    EXPECT_FALSE(fs::exists(profile / "sessions/s1"));
}

}  // namespace
