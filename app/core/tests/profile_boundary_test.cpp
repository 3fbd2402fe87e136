/*
 * Checks that work inside a profile never changes anything outside it when links stand where the
 * profile's own folders and files belong. Each test builds a LibraryProfile, plants a link to a
 * place beside the profile, runs the library's normal operations and then looks at the link's
 * target. The first two plant their links beforehand; the last swaps a session folder for a link
 * from a second thread while edits are running.
 */
#include <sys/syscall.h>
#include <linux/fs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app_core/commands/library/tags.hpp"
#include "app_core/logging.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "app_core/single_instance.hpp"
#include "app_core/state.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
using app_core_test::LibraryProfile;

// Builds the whole expected log line, so a change to the wording of that warning has to be made
// here too.
std::string refused(const fs::path& path) { return "WARN syncsafe syncsafe: " + path.string() + " is or passes through a link; refused"; }

// The sweep reads sessions/.staging and sessions/.trash through their own handles: linked elsewhere,
// neither is emptied, and the link is named once.
TEST(ProfileBoundary, TheSweepEmptiesNoLinkedStagingOrTrash) {
    for (const auto folder : {sessions::STAGING_FOLDER, sessions::TRASH_FOLDER}) {
        SCOPED_TRACE(std::string(folder));
        LibraryProfile p;
        // write returns the path of the file, and two steps up from outside/a/file.txt is the
        // outside folder. It gets two subfolders, as a sweep that followed the link would find
        // them and remove them.
        const fs::path outside = p.dir.write("outside/a/file.txt", "keep").parent_path().parent_path();
        p.dir.write("outside/b/file.txt", "keep");
        fs::create_directories(p.sessions());
        fs::create_directory_symlink(outside, p.sessions() / folder);
        // Built before the log capture starts, so that nothing its constructor logs can enter the
        // count.
        const app_core::state::AppState app(p.profile());
        testing_support::LogLines logs;
        EXPECT_EQ(sessions::remove_abandoned_folders(p.sessions()), 0u);
        EXPECT_EQ(testing_support::read_file(outside / "a/file.txt"), "keep");
        EXPECT_EQ(testing_support::read_file(outside / "b/file.txt"), "keep");
        EXPECT_EQ(logs.matching(refused(p.sessions() / folder)).size(), 1u);
    }
}

// The profile's lock and log files with a link in their place: the link's target is neither
// created, nor truncated, nor written.
TEST(ProfileBoundary, LinkedLockAndLogFilesLeaveTheirTargetsAlone) {
    struct Case {
        std::string planted;  // relative to the profile
        std::function<void(const LibraryProfile&)> run;
    };
    // A fixed time makes the planted name and the name the log opens agree even if the test runs
    // over midnight. It is static so that the lambdas below can use it without capturing it.
    static const auto day = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{12};
    const Case cases[] = {
        {"tamsu.lock", [](const LibraryProfile& p) { (void)app_core::single_instance::claim_profile(p.profile()); }},
        {"logs/tamsu-host-" + app_core::logging::local_date(day) + ".log",
         [](const LibraryProfile& p) {
             app_core::logging::FileLog log(p.profile() / "logs", "host", false, [] { return day; }, [](std::string_view) {});
             log.record(logging::Level::Info, "probe", "a line");
         }},
        {"sessions/s1/manifest.json.lock",
         [](const LibraryProfile& p) {
             (void)records::update_manifest(p.folder("s1"), [](records::SessionManifest& m) { m.title = "edited"; });
         }},
        {"tags.json.lock",
         [](const LibraryProfile& p) { (void)app_core::commands::library::create_tag(p.profile(), {"t", "#112233", {}, {}}); }},
    };
    for (const auto& c : cases) {
        // The two forms catch different mistakes: opening through a link to nothing would create
        // the target, and opening through a link to a file could empty or extend it.
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(c.planted + (dangling ? " (to nothing)" : " (to a file)"));
            LibraryProfile p;
            p.add_session(LibraryProfile::manifest("s1", 1));
            // A link can only be planted in a folder that exists. The session folder already comes
            // from add_session.
            fs::create_directories(p.profile() / "logs");
            const fs::path target = p.dir / "outside.txt";
            if (!dangling) p.dir.write("outside.txt", "keep");
            fs::create_symlink(target, p.profile() / c.planted);
            const app_core::state::AppState app(p.profile());
            // The operations' results are ignored on purpose: they may refuse or go on without the
            // file, and only the target counts.
            c.run(p);
            if (dangling) EXPECT_FALSE(fs::exists(target));
            else EXPECT_EQ(testing_support::read_file(target), "keep");
        }
    }
}

// A session folder exchanged with a link to an outside folder again and again while its manifest is
// edited: every edit lands in the real folder or fails, nothing appears outside, and the manifest
// stays whole.
TEST(ProfileBoundary, ASessionFolderSwappedForALinkDuringEditsKeepsEveryWriteInside) {
    LibraryProfile p;
    const fs::path session = p.add_session(LibraryProfile::manifest("s1", 1));
    const fs::path outside = p.dir / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, p.sessions() / "link");
    const app_core::state::AppState app(p.profile());
    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    auto exchange = [&] {
        // Swaps the two names in one atomic step, so the session path always leads to something:
        // either the real folder or the link. With two plain renames there would be moments when
        // it is missing.
        return ::syscall(SYS_renameat2, AT_FDCWD, session.c_str(), AT_FDCWD, (p.sessions() / "link").c_str(), RENAME_EXCHANGE) == 0;
    };
    std::thread swapper([&] {
        while (!done.load())
            if (exchange()) ++swaps;
    });
    int saved = 0;
    // An edit may fail when it meets the link, so successes are counted but not required.
    for (int i = 0; i < 200; ++i)
        if (records::update_manifest(session, [i](records::SessionManifest& m) { m.title = "edit " + std::to_string(i); })) ++saved;
    done.store(true);
    swapper.join();
    // After an odd number of swaps, say 7, the session path is the link, and one more swap puts
    // the real folder back. The thread has been joined by now, so the count can no longer change.
    if (swaps.load() % 2 != 0) {
        ASSERT_TRUE(exchange());
    }
    // Empty means that no lock or temporary file was left outside either, not just no manifest.
    EXPECT_TRUE(fs::is_empty(outside));
    auto manifest = records::load_manifest(session);
    ASSERT_TRUE(manifest) << manifest.error().message;
    // The number of successful edits depends on timing, so it is recorded with the test result and
    // not checked.
    RecordProperty("saved", saved);
}

}  // namespace
