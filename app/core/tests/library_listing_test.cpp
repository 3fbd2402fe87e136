// The library listing: rows built from generated session folders, what leaves a session out, the
// answer form, and the process-wide cache with its reuse rule.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <functional>
#include <map>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/library_events.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"
#include "syncsafe/seam.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
using app_core_test::LibraryProfile;
using app_core_test::ManifestReads;
using sessions::SessionListItem;

// Goes through the process-wide cache like any caller, so calling it twice is how the tests see
// reuse. The message after EXPECT_TRUE is evaluated only on failure, so error() is not asked of a
// good result.
std::vector<SessionListItem> listed(const LibraryProfile& p) {
    auto rows = sessions::list_sessions(p.profile());
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<SessionListItem>{});
}

std::vector<std::string> ids(const std::vector<SessionListItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.session_id);
    return out;
}

// Every file under the profile with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Folders are recorded with a marker in place of bytes, so an empty folder that appears or
    // vanishes changes the map as well.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[e.path().string()] = e.is_regular_file() ? testing_support::read_file(e.path()) : "<folder>";
    return out;
}

records::ChunkManifest chunk(std::uint32_t index, std::optional<std::uint64_t> duration) {
    records::ChunkManifest c;
    c.index = index;
    c.duration_seconds = duration;
    return c;
}

// The empty answer must not be held on to: the folder did not exist at the first listing, and its
// appearing has to show without any announcement.
TEST(LibraryListing, NoSessionsFolderIsAnEmptyLibraryUntilOneAppears) {
    LibraryProfile p;
    EXPECT_TRUE(listed(p).empty());
    p.add_session(LibraryProfile::manifest("s", 5));
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"s"}));
}

TEST(LibraryListing, RowsFromTheManifestAndTheFilesBesideIt) {
    LibraryProfile p;
    // The id in the manifest differs from the folder's name on purpose: the row takes its id from
    // the manifest.
    auto full = LibraryProfile::manifest("id-not-folder", 300, "Budget");
    full.finalized_at_unix_seconds = 900;
    // Chunks without a duration are passed over in the sum, so the row says 30 + 45 = 75. When no
    // chunk has one, as in the second session, the row has no duration at all, not 0.
    full.chunks = {chunk(1, 30), chunk(2, std::nullopt), chunk(3, 45)};
    full.tag_ids = {"t1", "t2"};
    full.interrupted = true;
    p.write_manifest("folder-name", full);
    for (const char* f : {"transcript.json", "transcript.dedup.json", "summary.md"}) p.write_file("folder-name", f);

    auto bare = LibraryProfile::manifest("bare", 200);
    bare.chunks = {chunk(1, std::nullopt)};
    p.add_session(bare);
    // A summary.json alone does not count as a summary; the other session has summary.md and does.
    p.write_file("bare", "summary.json");
    fs::create_directories(p.folder("bare") / "transcript.json");  // a folder is not a transcript

    const auto rows = listed(p);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SessionListItem{"id-not-folder", 300, 900, 75, "Budget", {"t1", "t2"}, true, true, true, true}));
    EXPECT_EQ(rows[1], (SessionListItem{"bare", 200, std::nullopt, std::nullopt, std::nullopt, {}, false, false, false, false}));
    // Absent values are written as null and not left out, so each row carries the same keys in the
    // same order.
    EXPECT_EQ(*jsonrec::write_compact(rows[1]),
              R"({"session_id":"bare","created_at_unix_seconds":200,"finalized_at_unix_seconds":null,"duration_seconds":null,)"
              R"("title":null,"tag_ids":[],"has_transcript":false,"has_dedup":false,"has_summary":false,"interrupted":false})");
}

TEST(LibraryListing, NewestFirstAndEqualTimesInFolderOrder) {
    LibraryProfile p;
    for (const auto& [id, created] : std::vector<std::pair<std::string, std::int64_t>>{
             {"a", 100}, {"b", 500}, {"c", 100}, {"d", 300}, {"e", 100}})
        p.add_session(LibraryProfile::manifest(id, created));
    // The order in which a file system returns folders is not fixed, so the expected order of the
    // three sessions created at 100 is taken from the folder walk itself. The sort by time must
    // leave such equals as it found them.
    std::vector<std::string> same_second;
    const auto folders = app_core::sessions::list_session_dirs(p.sessions());
    ASSERT_TRUE(folders);
    for (const auto& dir : *folders)
        if (dir.filename() != "b" && dir.filename() != "d") same_second.push_back(dir.filename());
    std::vector<std::string> expected = {"b", "d"};
    expected.insert(expected.end(), same_second.begin(), same_second.end());
    EXPECT_EQ(ids(listed(p)), expected);
}

TEST(LibraryListing, AnUnreadableManifestLeavesOnlyItsSessionOutSilently) {
    // Each text breaks the manifest in one way, from JSON that does not parse to a duration of the
    // wrong kind. The empty text in the last row is a mark that makes the loop create a folder
    // where the file should be.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"cut off", R"({"session_id":"bad","created_at_unix_s)"},
        {"not JSON", "manifest"},
        {"repeated key", R"({"session_id":"bad","session_id":"bad","created_at_unix_seconds":1})"},
        {"no session id", R"({"created_at_unix_seconds":1})"},
        {"no creation time", R"({"session_id":"bad"})"},
        {"fractional duration", R"({"session_id":"bad","created_at_unix_seconds":1,"chunks":[{"duration_seconds":2.5}]})"},
        {"negative duration", R"({"session_id":"bad","created_at_unix_seconds":1,"chunks":[{"duration_seconds":-1}]})"},
        {"text after the object", R"({"session_id":"bad","created_at_unix_seconds":1} {})"},
        {"a folder as manifest", ""},
    };
    for (const auto& [name, text] : bad) {
        LibraryProfile p;
        p.add_session(LibraryProfile::manifest("before", 2));
        p.add_session(LibraryProfile::manifest("after", 1));
        if (text.empty())
            fs::create_directories(p.folder("bad") / "manifest.json");
        else
            p.write_manifest_text("bad", text);
        const auto files = snapshot(p.profile());
        testing_support::LogLines log;
        EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"before", "after"})) << name;
        // Listing must leave the profile as it was: the broken manifest is neither repaired nor
        // moved away, and no file is added.
        EXPECT_EQ(snapshot(p.profile()), files) << name;
        // The sessions are left out without a word in the log. front() is reached only when the
        // check fails, that is when there is a line to show.
        EXPECT_TRUE(log.lines().empty()) << name << ": " << log.lines().front();
    }
}

TEST(LibraryListing, LinksAndDotFoldersAreNotSessions) {
    LibraryProfile p;
    const fs::path real = p.add_session(LibraryProfile::manifest("real", 1));
    // This folder holds a good manifest, and the link below points to a good session, so only the
    // dot and the link can be what keeps them out.
    p.write_manifest(".old", LibraryProfile::manifest("old", 2));
    fs::create_directory_symlink(real, p.sessions() / "link");
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"real"}));
}

// Every file of the profile an hour old, as in a library not touched for a while: only then does a
// listing trust what it kept of a session whose stamps are unchanged. Always the same time, so a
// file settled twice keeps its stamp.
void settle(const LibraryProfile& p) {
    static const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(p.sessions())) fs::last_write_time(e.path(), old);
    // The walk above visits what is inside the sessions folder but not the folder itself, so its
    // own time is set here.
    fs::last_write_time(p.sessions(), old);
}

// Sessions "a" (titled) and "b", settled.
void settled_pair(const LibraryProfile& p, const std::string& title_of_a) {
    // Session a is the older of the two, so it comes last in a listing; the tests below read its
    // row with back().
    p.add_session(LibraryProfile::manifest("a", 1, title_of_a));
    p.add_session(LibraryProfile::manifest("b", 2));
    settle(p);
}

TEST(ListingCache, ReusedUntilTheFolderChangesOrTheLibraryAnnouncesAChange) {
    LibraryProfile p;
    settled_pair(p, "First title");
    // Counts the manifests read from here on. take() gives the count since the last call and
    // starts again from 0, so each check below covers only the listings made since the previous
    // one.
    ManifestReads reads;
    app_core::events::EventBus bus;
    auto announce = [&] { app_core::library_events::emit_library_changed(bus, app_core::library_events::LibraryChangeKind::Updated, "a"); };

    EXPECT_EQ(listed(p).size(), 2u);
    EXPECT_EQ(reads.take(), 2);
    EXPECT_EQ(listed(p).size(), 2u);
    EXPECT_EQ(reads.take(), 0);

    // An announcement makes the listing look again; manifests whose stamps are unchanged are not read.
    announce();
    EXPECT_EQ(listed(p).size(), 2u);
    EXPECT_EQ(reads.take(), 0);

    // A change inside a session folder shows without an announcement: the folder's watch heard it.
    p.write_manifest("a", LibraryProfile::manifest("a", 1, "Second title"));
    EXPECT_EQ(listed(p).back().title, "Second title");
    EXPECT_EQ(reads.take(), 1);
    announce();
    EXPECT_EQ(listed(p).back().title, "Second title");
    EXPECT_EQ(reads.take(), 1);  // too recent for its stamp to be trusted
    // Changes the stamps once more, so the next listing reads a again; after that its stamp is old
    // enough to be trusted.
    settle(p);

    // Folders created or removed in sessions/ show at once.
    p.add_session(LibraryProfile::manifest("c", 3));
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(reads.take(), 2);  // the new session, and the one the settling changed
    settle(p);
    fs::remove_all(p.folder("b"));
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"c", "a"}));

    // Another profile is another folder.
    LibraryProfile other;
    other.add_session(LibraryProfile::manifest("z", 9));
    EXPECT_EQ(ids(listed(other)), (std::vector<std::string>{"z"}));
    // Drops the reads made for the removal and for the other profile, so the last check counts
    // only the return to the first one.
    reads.take();
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(reads.take(), 0);  // what the profile's listing kept is read back from its cache file
}

TEST(ListingCache, AScanOvertakenByAnAnnouncementIsNotReused) {
    LibraryProfile p;
    p.add_session(LibraryProfile::manifest("a", 1, "Old"));
    bool changed = false;
    // While the scan reads the manifest, an edit lands and is announced.
    syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& path) {
        // The flag lets the hook act once. Without it the second listing, which reads the manifest
        // again, would be overtaken as well.
        if (step == syncsafe::seam::Step::Read && path.filename() == "manifest.json" && !changed) {
            changed = true;
            sessions::invalidate_listing_cache();
        }
        return 0;
    });
    // The announcement does not stop the scan under way: it still returns what it read. What must
    // not happen is that this result serves the next call, which has to show the new title.
    EXPECT_EQ(listed(p).front().title, "Old");
    EXPECT_TRUE(changed);
    p.write_manifest("a", LibraryProfile::manifest("a", 1, "New"));
    EXPECT_EQ(listed(p).front().title, "New");
}

// Runs EDIT in a forked child, as another process on the same profile would; true when it succeeded.
bool in_other_process(const std::function<bool()>& edit) {
    const pid_t pid = ::fork();
    // The child leaves with _exit, so it runs no destructors or exit handlers of the test program,
    // which would otherwise act on the files the parent still uses. What the edit changes in the
    // child's memory, such as a cache or a read count, never reaches the parent, so the parent can
    // learn of it only from the file system.
    if (pid == 0) ::_exit(edit() ? 0 : 1);
    int status = 0;
    // A child ended by a signal counts as a failure, as does one that returns a code other than 0.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool retitle(const fs::path& folder, const std::string& title) {
    return records::update_manifest(folder, [&](records::SessionManifest& m) { m.title = title; }).has_value();
}

TEST(ListingCache, AnotherProcessEditInsideASessionFolderShowsAtTheNextListing) {
    struct Row {
        const char* what;
        std::function<bool(const LibraryProfile&)> edit;
        std::function<bool(const SessionListItem&)> shows;
        // How many manifests the first listing after the edit may read: one in each row, since a
        // new file beside the manifest makes its session be looked at again too.
        int rereads;
    };
    const std::vector<Row> rows{
        {"the title, renamed into place through the records layer",
         [](const LibraryProfile& p) { return retitle(p.folder("a"), "Retitled"); },
         [](const SessionListItem& r) { return r.title == "Retitled"; }, 1},
        {"the manifest rewritten in place",
         [](const LibraryProfile& p) {
             p.write_manifest("a", LibraryProfile::manifest("a", 1, "In place"));
             return true;
         },
         [](const SessionListItem& r) { return r.title == "In place"; }, 1},
        {"a summary written beside it",
         [](const LibraryProfile& p) {
             p.write_file("a", "summary.md");
             return true;
         },
         [](const SessionListItem& r) { return r.has_summary; }, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LibraryProfile p;
        settled_pair(p, "Before");
        ManifestReads reads;
        EXPECT_EQ(listed(p).back().title, "Before");
        // The second listing confirms that the answer is being reused before the other process
        // makes its edit.
        EXPECT_EQ(listed(p).back().title, "Before");
        reads.take();

        ASSERT_TRUE(in_other_process([&] { return row.edit(p); }));
        const auto after = listed(p);
        ASSERT_EQ(ids(after), (std::vector<std::string>{"b", "a"}));
        EXPECT_TRUE(row.shows(after.back()));
        EXPECT_EQ(reads.take(), row.rereads);  // the edited session's manifest only
        EXPECT_TRUE(row.shows(listed(p).back()));
        // The edited manifest is only moments old, yet it is not read a third time: no watch has
        // reported a change since, so the whole listing is reused. After an announcement, as in
        // the test further up, it would be read again.
        EXPECT_EQ(reads.take(), 0);
    }
}

TEST(ListingCache, AnEditAfterTheScanReadTheManifestShowsNextTime) {
    LibraryProfile p;
    p.add_session(LibraryProfile::manifest("a", 1, "Old"));
    settle(p);
    bool edited = false;
    // The scan has read the manifest and saves its cache file when the edit lands, unannounced.
    syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path& path) {
        // Renaming the cache file into place comes after the manifests were read, which makes it
        // the moment for an edit the scan cannot have seen. The flag is set before the write, so
        // the edit is made once, also when a later listing saves the cache again.
        if (step == syncsafe::seam::Step::Rename && path.filename() == sessions::LISTING_CACHE_FILE && !edited) {
            edited = true;
            p.write_manifest("a", LibraryProfile::manifest("a", 1, "New"));
        }
        return 0;
    });
    // The first answer is rightly the old title. The edit must still be noticed by the next
    // listing, so a change that lands between the reading and the end of the scan may not be taken
    // as already known.
    EXPECT_EQ(listed(p).front().title, "Old");
    ASSERT_TRUE(edited);
    EXPECT_EQ(listed(p).front().title, "New");
}

TEST(ListingCache, WithoutAWatchOnEveryFolderEachListingChecksTheStamps) {
    LibraryProfile p;
    settled_pair(p, "Before");
    ManifestReads reads;
    // As when the system's watch limit is reached: b's watch cannot be placed.
    syncsafe::seam::Scoped no_watch([](syncsafe::seam::Step step, const fs::path& path) {
        return step == syncsafe::seam::Step::Watch && path.filename() == "b" ? ENOSPC : 0;
    });
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"b", "a"}));
    // Drops the count of the first scan; only the repeated listing is measured.
    reads.take();
    EXPECT_EQ(ids(listed(p)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(reads.take(), 0);  // the unchanged manifests are spared by their stamps

    // Both sessions are edited, the watched one and the one without a watch. A listing that relied
    // on watches alone would miss b, so finding both titles shows that stamps are compared when a
    // watch is lacking.
    ASSERT_TRUE(in_other_process([&] {
        return retitle(p.folder("a"), "After a") && retitle(p.folder("b"), "After b");
    }));
    const auto after = listed(p);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].title, "After b");
    EXPECT_EQ(after[1].title, "After a");
}

}  // namespace

TEST(LibraryListing, AnEntryThatCannotBeReadIsSkippedAndTheRestListed) {
    LibraryProfile p;
    for (const char* id : {"a", "b", "c"}) p.add_session(LibraryProfile::manifest(id, 100));
    struct Row {
        const char* what;
        std::function<bool(int)> fails;  // by the number of the read, from 1
        // The number of folders expected from three on disk. A single failed read costs none of
        // them, because the walk goes on and the entry is met at a later read.
        std::size_t listed;
    };
    const std::vector<Row> rows{
        {"the second read fails", [](int n) { return n == 2; }, 3},
        {"every other read fails", [](int n) { return n % 2 == 0; }, 3},
        {"every read fails", [](int) { return true; }, 0},  // given up after a bounded number of tries
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int reads = 0;
        syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const std::filesystem::path&) {
            // Other file steps pass untouched and are not counted, so the row's number refers to
            // directory reads alone.
            if (step != syncsafe::seam::Step::ReadDirEntry) return 0;
            return row.fails(++reads) ? EIO : 0;
        });
        const auto folders = app_core::sessions::list_session_dirs(p.sessions());
        // Even when every read fails the walk returns a list, an empty one, and not an error.
        ASSERT_TRUE(folders);
        EXPECT_EQ(folders->size(), row.listed);
        // Shows that the walk went on past the second read, the first one that fails in two of the
        // rows; in the last row it means that the walk did not give up at the first failure.
        EXPECT_GT(reads, 2);
    }
}
