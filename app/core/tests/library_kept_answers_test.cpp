// The listing's rows and the search's entries kept across restarts: over a library that is edited,
// has sessions deleted, is changed behind the program's back and is left with a stale or damaged
// cache file, every listing and search answers what a scan that trusts nothing answers, byte for
// byte; and an unchanged library is answered without reading its manifests again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "jsonrec/jsonrec.hpp"
#include "support/library_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
namespace search = app_core::commands::search;
using app_core_test::LibraryProfile;
using app_core_test::ManifestReads;
using search::SearchRequest;

const char* const WORDS[] = {"budget", "release", "harbor", "lantern", "Zeppelin", "caf\xC3\xA9", "orbit", "Ana:", "**bo:**", "plan"};

class KeptAnswers : public ::testing::Test {
protected:
    LibraryProfile lib;
    app_core::state::AppState app{lib.profile()};

    void SetUp() override {
        sessions::forget_listing_store();
        search::forget_search_index();
        lib.dir.write("tags.json", R"({"schema_version":1,"tags":[{"id":"t-a","name":"Alpha Team"},{"id":"t-b","name":"Budget"}]})");
        lib.dir.write("contacts.json", R"({"schema_version":1,"contacts":[
            {"id":"c-ana","display_name":"Ana Lima","emails":[],"created_at_unix_seconds":1}]})");
        for (int i = 0; i < 12; ++i) add(i);
        settle();
    }
    void TearDown() override {
        sessions::forget_listing_store();
        search::forget_search_index();
    }

    static std::string id(int i) { return "s" + std::to_string(100 + i); }

    // Session i: its words spread over title, transcript, notes, summary and chapters; some share a
    // creation second so the tie order shows.
    void add(int i) {
        auto m = LibraryProfile::manifest(id(i), 1'700'000'000 + (i / 2) * 60, std::string("Sync ") + WORDS[i % 10]);
        if (i % 3 == 0) m.tag_ids = {"t-a"};
        if (i % 4 == 0) m.tag_ids.push_back("t-b");
        if (i % 5 == 0) m.attendees.push_back({"Ana Lima", records::AttendeeRole::other});
        if (i % 2) m.chunks.push_back({});
        lib.add_session(m);
        lib.write_file(id(i), "transcript.md", std::string("[00:00:01] **Bo:** the ") + WORDS[(i + 1) % 10] + " is late.\n");
        if (i % 2 == 0) lib.write_file(id(i), "notes.md", std::string("- ") + WORDS[(i + 3) % 10] + "\n");
        if (i % 3 == 1)
            lib.write_file(id(i), "summary.json", std::string(R"({"structured":{"tldr":")") + WORDS[(i + 5) % 10] +
                                                      R"(","action_items":[{"text":"order parts"}]}})");
        if (i % 4 == 2) lib.write_file(id(i), "summary.md", "Plain summary of the orbit.");
        if (i % 5 == 3) lib.write_file(id(i), "chapters.json", R"({"chapters":[{"title":"Harbor talk","summary":""}]})");
        if (i % 6 == 5) lib.write_file(id(i), "transcript.json", "{}");
    }

    // The sessions given (all of them by default) an hour old with all they hold, as a library
    // that has not been touched for a while is; only then is a stamp trusted. Each call gives
    // another time.
    void settle(std::vector<int> which = {}) {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1) - std::chrono::seconds(++settles_);
        std::vector<fs::path> roots;
        for (int i : which) roots.push_back(lib.folder(id(i)));
        if (which.empty()) roots.push_back(lib.sessions());
        for (const auto& root : roots) {
            for (const auto& e : fs::recursive_directory_iterator(root))
                if (!e.is_symlink()) fs::last_write_time(e.path(), old);
            fs::last_write_time(root, old);
        }
    }

    // A restart: what is held in memory is gone, the cache files stay.
    void restart() {
        sessions::forget_listing_store();
        search::forget_search_index();
        sessions::invalidate_listing_cache();
    }

    template <class T>
    static std::string json(const T& v) {
        auto text = jsonrec::write_compact(v);
        EXPECT_TRUE(text);
        return text.value_or("<unwritable>");
    }

    void expect_same_answers(const std::string& step) {
        sessions::invalidate_listing_cache();
        auto fresh_rows = sessions::fresh_listing_rows(lib.profile());
        ASSERT_TRUE(fresh_rows) << step;
        sessions::sort_newest_first(*fresh_rows);
        auto rows = sessions::list_sessions(lib.profile());
        ASSERT_TRUE(rows) << step;
        EXPECT_EQ(json(*rows), json(*fresh_rows)) << step;

        std::vector<SearchRequest> requests;
        for (const char* w : WORDS) requests.push_back({w});
        requests.push_back({"\"the harbor\""});
        requests.push_back({"e"});
        requests.push_back({"alpha"});  // only a tag name
        requests.push_back({"nowhere"});
        requests.push_back({std::nullopt});
        requests.push_back({"the", std::vector<std::string>{"t-a"}});
        requests.push_back({"is", std::nullopt, std::vector<std::string>{"c-ana"}});
        requests.push_back({std::nullopt, std::nullopt, std::nullopt, 1'700'000'060, 1'700'000'180});
        for (const auto& r : requests) {
            auto kept = search::search_library(app, r);
            auto fresh = search::search_library_fresh(app, r);
            ASSERT_TRUE(kept && fresh) << step;
            EXPECT_EQ(search::write_hits(*kept), search::write_hits(*fresh)) << step << ": " << r.query.value_or("<none>");
        }
    }

    // Writes in place, keeping the file's inode, as an editor outside the program may.
    void overwrite_in_place(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text;
    }

    int settles_ = 0;
};

TEST_F(KeptAnswers, EditsDeletionsOutsideChangesAndStaleCachesAnswerAsAFreshScan) {
    expect_same_answers("first scan");
    ASSERT_TRUE(fs::exists(lib.profile() / sessions::LISTING_CACHE_FILE));
    ASSERT_TRUE(fs::exists(lib.profile() / search::SEARCH_CACHE_FILE));
    const auto stale_listing = app_core_test::bytes_of(lib.profile() / sessions::LISTING_CACHE_FILE);
    const auto stale_search = app_core_test::bytes_of(lib.profile() / search::SEARCH_CACHE_FILE);
    restart();
    expect_same_answers("after a restart");

    // The program's own edits: files replaced through the store, a session added, one deleted.
    auto m = LibraryProfile::manifest(id(1), 1'700'000'000, "Renamed to lantern");
    lib.add_session(m);
    ASSERT_TRUE(syncsafe::write_atomic(lib.folder(id(2)) / "notes.md", "- now about zeppelin\n"));
    ASSERT_TRUE(syncsafe::write_atomic(lib.folder(id(3)) / "transcript.json", "{}"));
    fs::remove(lib.folder(id(4)) / "summary.md");
    fs::remove_all(lib.folder(id(5)));
    add(20);
    settle({1, 2, 3, 4, 20});
    expect_same_answers("after edits and a deletion");

    // Behind the program's back: files rewritten in place with an older time than before, so that
    // their folders' times stay as they were; a session's summary added as a link, notes added.
    const std::vector<std::pair<fs::path, std::string>> rewrites = {
        {lib.folder(id(6)) / "transcript.md", "[00:00:01] **Bo:** nowhere is late.\n"},
        {lib.folder(id(8)) / "notes.md", "- nowhere\n"},
        {lib.folder(id(4)) / "summary.json", R"({"structured":{"tldr":"nowhere"}})"},
        {lib.folder(id(3)) / "chapters.json", R"({"chapters":[{"title":"Nowhere"}]})"},
        {lib.folder(id(7)) / "manifest.json", LibraryProfile::manifest(id(7), 1'700'000'999, "Sync nowhere").to_json_pretty().value()},
    };
    for (const auto& [path, text] : rewrites) ASSERT_TRUE(fs::is_regular_file(path)) << path;
    for (const auto& [path, text] : rewrites) {
        overwrite_in_place(path, text);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    fs::create_symlink(lib.folder(id(6)) / "transcript.md", lib.folder(id(9)) / "summary.md");
    lib.write_file(id(11), "notes.md", "- nowhere else\n");  // a file the session did not have
    settle({9, 11});
    expect_same_answers("after changes behind the program's back");

    // A crash that left the cache files of the first scan behind.
    restart();
    lib.dir.write(std::string(sessions::LISTING_CACHE_FILE), stale_listing);
    lib.dir.write(std::string(search::SEARCH_CACHE_FILE), stale_search);
    expect_same_answers("with a stale cache");

    // Damaged cache files: garbage, cut short, and the current ones with the last bytes before their
    // closing sum cleared (in the search's file, the bits of a filter: a cleared bit would hide a word).
    const auto cleared = [](std::string bytes) {
        std::fill(bytes.end() - 12, bytes.end() - 8, '\0');
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"tamsu", "tamsu"},
        {stale_listing.substr(0, stale_listing.size() / 2), stale_search.substr(0, stale_search.size() / 2)},
        {cleared(app_core_test::bytes_of(lib.profile() / sessions::LISTING_CACHE_FILE)),
         cleared(app_core_test::bytes_of(lib.profile() / search::SEARCH_CACHE_FILE))},
    };
    for (const auto& [listing, search] : damages) {
        restart();
        lib.dir.write(std::string(sessions::LISTING_CACHE_FILE), listing);
        lib.dir.write(std::string(search::SEARCH_CACHE_FILE), search);
        expect_same_answers("with a damaged cache");
    }
}

TEST_F(KeptAnswers, AnUnchangedLibraryIsAnsweredWithoutReadingItsManifests) {
    expect_same_answers("first scan");
    restart();
    ManifestReads reads;
    sessions::invalidate_listing_cache();
    ASSERT_TRUE(sessions::list_sessions(lib.profile()));
    EXPECT_EQ(reads.take(), 0);
    auto hits = search::search_library(app, {"nowhere"});
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(reads.take(), 0);

    // One session changed: only it is read again (by the listing, and by the search to build its entry).
    lib.add_session(LibraryProfile::manifest(id(3), 1'700'000'000, "Other"));
    settle({3});
    sessions::invalidate_listing_cache();
    ASSERT_TRUE(sessions::list_sessions(lib.profile()));
    EXPECT_EQ(reads.take(), 1);
    ASSERT_TRUE(search::search_library(app, {"nowhere"}));
    EXPECT_EQ(reads.take(), 1);
}

// The warm-up a start runs leaves the first search nothing to read again.
TEST_F(KeptAnswers, AfterTheStartsWarmUpTheFirstSearchReadsNoManifest) {
    expect_same_answers("first scan");
    lib.add_session(LibraryProfile::manifest(id(3), 1'700'000'000, "Other"));
    settle({3});
    restart();
    search::warm_search_index(lib.profile());
    ManifestReads reads;
    ASSERT_TRUE(search::search_library(app, {"nowhere"}));
    EXPECT_EQ(reads.take(), 0);
    expect_same_answers("after the warm-up");
}

// A stamp not clearly older than the scan that read it is not trusted, though it is unchanged: a
// rewrite in place within one timestamp tick leaves the time and size as they were. (The notes
// carry a time ahead of the clock, so no delay of the machine makes them look settled.)
TEST_F(KeptAnswers, AStampTooRecentToTellIsNotTrusted) {
    const fs::path notes = lib.write_file(id(0), "notes.md", "- aaaa\n");
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(notes, ahead);
    ASSERT_EQ(search::search_library(app, {"aaaa"}).value_or(std::vector<search::SearchHit>{}).size(), 1u);
    overwrite_in_place(notes, "- bbbb\n");
    fs::last_write_time(notes, ahead);  // the time it had, as a rewrite within the same tick leaves it
    EXPECT_EQ(search::search_library(app, {"bbbb"}).value_or(std::vector<search::SearchHit>{}).size(), 1u);
}

// While the program runs, the folders' watches tell what no stamp can: a file rewritten in place with
// its size and time as they were.
TEST_F(KeptAnswers, ARewriteInPlaceThatKeepsSizeAndTimeIsSeenWhileTheProgramRuns) {
    expect_same_answers("first scan");
    const fs::path transcript = lib.folder(id(0)) / "transcript.md";
    const auto time = fs::last_write_time(transcript);
    std::string text = app_core_test::bytes_of(transcript);
    const auto at = text.find("release");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "quietly");
    overwrite_in_place(transcript, text);
    fs::last_write_time(transcript, time);
    const auto hits = search::search_library(app, {"quietly"});
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 1u);
    expect_same_answers("after the rewrite");
}

// A sessions folder put in the place of the one the program watches, as a library restored from a
// copy while the program runs: the old folders' watches vouch for nothing in the new ones.
TEST_F(KeptAnswers, ASessionsFolderPutInPlaceOfTheWatchedOneIsReadAsItIs) {
    expect_same_answers("first scan");
    const fs::path copy = lib.profile() / "sessions.copy";
    fs::copy(lib.sessions(), copy, fs::copy_options::recursive);
    overwrite_in_place(copy / id(0) / "notes.md", "- nowhere\n");
    fs::rename(lib.sessions(), lib.profile() / "sessions.old");
    fs::rename(copy, lib.sessions());
    settle();
    expect_same_answers("after the folder was put in place");
}

}  // namespace
