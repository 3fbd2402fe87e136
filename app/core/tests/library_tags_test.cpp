// Tags: validation, ordering and search, updates, deletion with and without force, use counts (the
// sessions carrying each tag, counted again by a reader after an unfinished change), a broken
// tags.json, and edits from many threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace tags = app_core::commands::library;
namespace cache = app_core::file_cache;
using app_core_test::LibraryProfile;
using records::CreateTagRequest;
using records::Tag;
using records::UpdateTagRequest;

// Flattens a result to one string so that a table of refusals can be checked with a plain
// comparison. A call that succeeds gives "<ok>", which matches none of the expected messages, so
// an unexpected success shows up as a mismatch and not as a bad access to error().
std::string outcome(const std::expected<Tag, app_core::error::AppError>& r) { return r ? "<ok>" : r.error().message(); }

std::vector<std::string> names(const std::vector<Tag>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.name);
    return out;
}

class Tags : public ::testing::Test {
protected:
    // Makes a tag that the test expects to be accepted. The check is EXPECT because a function
    // that returns a value can't use ASSERT; after a failure the test goes on with a default Tag,
    // whose empty id explains any later mismatches.
    Tag create(std::string name, std::string color = "#aabbcc", std::optional<std::string> prompt = std::nullopt,
               std::optional<std::string> vocab = std::nullopt) {
        auto t = tags::create_tag(p.profile(), {std::move(name), std::move(color), std::move(prompt), std::move(vocab)});
        EXPECT_TRUE(t) << t.error().message();
        return t.value_or(Tag{});
    }
    // Parses tags.json straight from disk, past list_tags and its counting, so a test sees what
    // was really saved. The result is dereferenced unchecked: the file must exist and parse when
    // this is called.
    records::TagsFile stored() const { return *records::TagsFile::deserialize(testing_support::read_file(p.profile() / "tags.json")); }

    LibraryProfile p;
};

TEST_F(Tags, NoFileIsAnEmptyListAndTheFirstTagWritesVersionOne) {
    EXPECT_TRUE(tags::list_tags(p.profile())->empty());
    EXPECT_FALSE(fs::exists(p.profile() / "tags.json"));
    // The name has two spaces in front and a no-break space behind, so trimming has to cover more
    // than ASCII white space. The short colour is kept as typed, neither widened to six digits nor
    // changed in case.
    const Tag t = create("  Sales\u00a0", "#0aF");
    EXPECT_EQ(t.name, "Sales");
    EXPECT_EQ(t.color_hex, "#0aF");
    EXPECT_EQ(t.use_count, 0u);
    // A UUID in text form has 36 characters, and index 14 is the first digit of its third group,
    // which holds the version; 4 means a random one.
    EXPECT_EQ(t.id.size(), 36u);
    EXPECT_EQ(t.id[14], '4');
    EXPECT_GT(t.created_at_unix_seconds, 0);
    EXPECT_EQ(stored().schema_version, 1u);
    EXPECT_EQ(stored().tags, std::vector<Tag>{t});
    // Comparing the whole text pins the order of the keys and shows that an absent prompt or
    // vocabulary is written as null, not left out.
    EXPECT_EQ(*jsonrec::write_compact(t), R"({"id":")" + t.id + R"(","name":"Sales","color_hex":"#0aF","prompt_md":null,"vocab_md":null,)"
                                          R"("created_at_unix_seconds":)" + std::to_string(t.created_at_unix_seconds) + R"(,"use_count":0})");
}

TEST_F(Tags, CreateChecksColourFirstThenNameThenUniqueness) {
    create("Sales");
    struct Case {
        std::string name, color, error;
    };
    // The first row breaks two rules at once, an empty name and a colour without #, and the colour
    // error wins, which fixes the order of the checks. Two, four and five digits are refused,
    // leaving three and six as the accepted lengths in these tests. The last row shows that the
    // message quotes the trimmed name, SALES, in the caller's own case.
    const std::vector<Case> cases = {
        {"", "fff", "config: color must start with #"},
        {"Ok", "", "config: color must start with #"},
        {"Ok", "#", "config: invalid color hex: #"},
        {"Ok", "#ab", "config: invalid color hex: #ab"},
        {"Ok", "#abcd", "config: invalid color hex: #abcd"},
        {"Ok", "#abcde", "config: invalid color hex: #abcde"},
        {"Ok", "#xyz", "config: invalid color hex: #xyz"},
        {" \t\u3000", "#abc", "config: tag name is empty"},
        {"sales", "#abc", "config: a tag named sales already exists"},
        {" SALES ", "#abc", "config: a tag named SALES already exists"},
    };
    // The bytes are taken before the refused calls and compared after them, so even a rewrite with
    // changed content by a call that then reports an error would be caught.
    const std::string before = testing_support::read_file(p.profile() / "tags.json");
    for (const auto& c : cases) EXPECT_EQ(outcome(tags::create_tag(p.profile(), {c.name, c.color, {}, {}})), c.error) << c.name << c.color;
    EXPECT_EQ(testing_support::read_file(p.profile() / "tags.json"), before);

    // Only A to Z fold: these names differ.
    create("Å");
    create("å");
    create("Mixed", "#A1b2C3");
}

TEST_F(Tags, PromptAndVocabularyAsStored) {
    const std::string long_text(3000, 'v');
    std::string wide;
    // 2048 two-byte letters make 4096 bytes, and the test expects them back whole while 3000 plain
    // letters are cut to 2048. The vocabulary limit therefore counts characters, not bytes; the
    // prompt of 3000 isn't cut at all.
    for (int i = 0; i < 2048; ++i) wide += "é";
    const Tag a = create("A", "#abc", long_text, long_text);
    EXPECT_EQ(a.prompt_md, long_text);
    EXPECT_EQ(a.vocab_md, std::string(2048, 'v'));
    // Text of nothing but white space is stored as absent. That test for blankness doesn't trim
    // what is kept: the prompt of C below comes back with its outer spaces.
    const Tag b = create("B", "#abc", "   ", " \n ");
    EXPECT_EQ(b.prompt_md, std::nullopt);
    EXPECT_EQ(b.vocab_md, std::nullopt);
    const Tag c = create("C", "#abc", "  keep my spaces  ", wide);
    EXPECT_EQ(c.prompt_md, "  keep my spaces  ");
    EXPECT_EQ(c.vocab_md, wide);
}

TEST_F(Tags, UpdateChangesOnlyWhatIsGiven) {
    const Tag sales = create("Sales", "#abc", "Directive", "Acme");
    const Tag other = create("Other");
    // The new name trims to "sales", which equals the tag's own "Sales" once case is folded. The
    // uniqueness check has to leave out the tag being updated, or a change of case alone would be
    // refused.
    auto renamed = tags::update_tag(p.profile(), {sales.id, " sales ", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->name, "sales");
    EXPECT_EQ(renamed->prompt_md, "Directive");  // absent leaves it
    // Prompt and vocabulary have three kinds of input: nullopt leaves the stored text, a blank
    // string clears it to absent, and other text replaces it. Here "" and " " both clear.
    auto cleared = tags::update_tag(p.profile(), {sales.id, std::nullopt, "#123456", "", " "});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->color_hex, "#123456");
    EXPECT_EQ(cleared->prompt_md, std::nullopt);
    EXPECT_EQ(cleared->vocab_md, std::nullopt);
    EXPECT_EQ(cleared->created_at_unix_seconds, sales.created_at_unix_seconds);
    // The comparison covers order too: an updated tag keeps its place in the file and the other
    // tag is untouched.
    EXPECT_EQ(stored().tags, (std::vector<Tag>{*cleared, other}));

    struct Case {
        UpdateTagRequest req;
        std::string error;
    };
    // Several rows use an id that doesn't exist together with another mistake, to fix which error
    // comes first. A taken name and a malformed colour are both reported ahead of the unknown id;
    // "Free" has nothing else wrong, so only that row reaches the id error.
    const std::vector<Case> cases = {
        {{sales.id, "OTHER", {}, {}, {}}, "config: a tag named OTHER already exists"},
        {{"missing", "Other", {}, {}, {}}, "config: a tag named Other already exists"},  // the name is checked first
        {{"missing", "Free", {}, {}, {}}, "config: no tag with id missing"},
        {{sales.id, " ", {}, {}, {}}, "config: tag name is empty"},
        {{"missing", {}, "#12", {}, {}}, "config: invalid color hex: #12"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(tags::update_tag(p.profile(), c.req)), c.error);

    // A request with nothing to change still saves the list.
    const auto before = fs::last_write_time(p.profile() / "tags.json");
    // The file is first dated an hour back. Without this a skipped save would leave the time equal
    // to before, and the check for "not older than before" would pass for the wrong reason.
    fs::last_write_time(p.profile() / "tags.json", before - std::chrono::hours(1));
    ASSERT_TRUE(tags::update_tag(p.profile(), {other.id, {}, {}, {}, {}}));
    EXPECT_GE(fs::last_write_time(p.profile() / "tags.json"), before);
}

TEST_F(Tags, ListAndSearchShareOneOrder) {
    const Tag banana = create("Banana");
    create("apple");
    create("Äpfel");
    create("app");
    const Tag sales = create("Sales");
    // Sales is given to all five sessions and Banana to sessions 0 and 1, so the counts become 5
    // and 2 while the other three tags stay at 0. The session has to be added before assign_tags
    // can name it.
    for (int k = 0; k < 5; ++k) {
        const std::string id = "s" + std::to_string(k);
        p.add_session(LibraryProfile::manifest(id, k));
        std::vector<std::string> given{sales.id};
        if (k < 2) given.push_back(banana.id);
        ASSERT_TRUE(tags::assign_tags(p.profile(), id, given));
    }
    // Higher counts come first, and equal counts are ordered by name: "apple", "Äpfel" and "app"
    // were created in that order with no uses and come out as "app", "apple", "Äpfel".
    EXPECT_EQ(names(*tags::list_tags(p.profile())), (std::vector<std::string>{"Sales", "Banana", "app", "apple", "Äpfel"}));
    EXPECT_EQ(names(*tags::search_tags(p.profile(), "")), names(*tags::list_tags(p.profile())));
    EXPECT_EQ(names(*tags::search_tags(p.profile(), "ALES")), (std::vector<std::string>{"Sales"}));
    EXPECT_EQ(names(*tags::search_tags(p.profile(), "APP")), (std::vector<std::string>{"app", "apple"}));
    // Search folds case beyond A to Z, since a query with a small ä finds a name with a capital Ä.
    // The uniqueness check in create is narrower and takes Å and å for two names. Folding doesn't
    // drop the accent either: "APP" above doesn't find "Äpfel".
    EXPECT_EQ(names(*tags::search_tags(p.profile(), "äPF")), (std::vector<std::string>{"Äpfel"}));
    EXPECT_TRUE(tags::search_tags(p.profile(), " Sales")->empty());  // the query is not trimmed
}

// A count is the listed sessions whose manifest names the tag, each once however often it names it;
// a folder whose manifest does not read carries nothing, and an id no tag has counts for none.
TEST_F(Tags, UseCountsAreTheSessionsCarryingTheTag) {
    const Tag t = create("T");
    const Tag u = create("U");
    // Puts the ids straight into the manifest instead of calling assign_tags, so repeated and
    // unknown ids can be set up and the counts in tags.json stay at 0 until something counts them.
    auto with = [](std::string id, std::vector<std::string> ids) {
        auto m = LibraryProfile::manifest(std::move(id), 1);
        m.tag_ids = std::move(ids);
        return m;
    };
    p.add_session(with("twice", {t.id, t.id, "missing"}));
    p.add_session(with("once", {u.id, t.id}));
    p.write_manifest_text("broken", "{");
    // This manifest is valid and names T, but it lies under .trash and must not be counted. T is
    // therefore expected at 2, from "twice" and "once"; counting the trash would give 3.
    p.dir.write("sessions/.trash/gone.1/manifest.json", *with("gone", {t.id}).to_json_pretty());
    records::TagsFile file = stored();
    // The counts are written into the TagsFile passed in, and the returned flag says whether any
    // of them changed. The second call below gets the same object, now up to date, and so returns
    // false.
    auto changed = app_core::sessions::count_tag_uses(p.profile(), file);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(file.tags[0].use_count, 2u);
    EXPECT_EQ(file.tags[1].use_count, 1u);
    changed = app_core::sessions::count_tag_uses(p.profile(), file);
    EXPECT_FALSE(*changed);

    // Without tags nothing is read or written, not even the store's lock file.
    LibraryProfile bare;
    bare.add_session(with("s", {"x"}));
    app_core::sessions::settle_tag_counts(bare.profile());
    EXPECT_FALSE(fs::exists(bare.profile() / "tags.json"));
    EXPECT_FALSE(fs::exists(bare.profile() / "tags.json.lock"));
}

// The cache is trusted while no change is left unfinished: a change that ended without counting
// again (its process died, its save failed) leaves its mark, and the next reader counts again; a
// change still under way is left to finish its own count.
TEST_F(Tags, AReaderCountsAgainAfterAChangeLeftUnfinished) {
    const Tag t = create("T");
    auto m = LibraryProfile::manifest("s1", 1);
    m.tag_ids = {t.id};
    // Reads through list_tags on purpose, because it is the reader that decides whether to trust
    // the saved counts or count again.
    auto count = [&] { return tags::list_tags(p.profile())->at(0).use_count; };
    const fs::path marks = p.profile() / app_core::sessions::TAG_COUNT_MARKS;
    {
        // While this object lives it stands for a change under way. The session is added inside
        // the scope, yet both readers leave the saved 0 alone, because counting is still the
        // running change's job.
        app_core::sessions::TagUseChange running(p.profile());
        p.add_session(m);
        EXPECT_EQ(count(), 0u);
        EXPECT_EQ(names(*tags::search_tags(p.profile(), "")), std::vector<std::string>{"T"});
        EXPECT_EQ(stored().tags[0].use_count, 0u);
    }
    // The scope ended without finish(), which plays the part of a change that died. Destroying the
    // object must not remove its mark, as the mark is the one sign that the saved count of 0 may
    // be stale.
    ASSERT_FALSE(fs::is_empty(marks));
    // The first reader after the abandoned change finds the mark, counts T at 1, saves that and
    // clears the mark. The stored file is checked as well, so a count corrected only in the
    // returned list would fail.
    EXPECT_EQ(tags::search_tags(p.profile(), "t")->at(0).use_count, 1u);
    EXPECT_EQ(stored().tags[0].use_count, 1u);
    EXPECT_TRUE(fs::is_empty(marks));

    // A change that finishes clears its mark; one made with nothing to change marks nothing.
    fs::remove_all(p.folder("s1"));
    {
        // With false as the second argument the object writes no mark, so leaving it without
        // finish() does not make later readers count again.
        app_core::sessions::TagUseChange none(p.profile(), false);
        EXPECT_TRUE(fs::is_empty(marks));
        app_core::sessions::TagUseChange done(p.profile());
        // The folder of s1 was removed just before, so finish() has to count again and save 0 in
        // place of the earlier 1. No reader runs between this and the final check, which shows
        // that finish() did the saving itself.
        ASSERT_TRUE(done.finish());
    }
    EXPECT_TRUE(fs::is_empty(marks));
    EXPECT_EQ(stored().tags[0].use_count, 0u);
}

TEST_F(Tags, DeleteRefusesWhileInUseAndDetachesWithForce) {
    const Tag t = create("T");
    const Tag keep = create("Keep");
    for (const char* id : {"s1", "s2"}) {
        auto m = LibraryProfile::manifest(id, 1);
        m.tag_ids = {keep.id, t.id};
        p.add_session(m);
    }
    // Both manifests carry T, so an unforced delete reports 2 sessions and leaves the two tags in
    // the file.
    auto refused = tags::delete_tag(p.profile(), t.id, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "config: 2 session(s) reference this tag — pass force to detach and delete");
    EXPECT_EQ(stored().tags.size(), 2u);

    auto forced = tags::delete_tag(p.profile(), t.id, true);
    ASSERT_TRUE(forced) << forced.error().message();
    EXPECT_EQ(forced->dangling_session_count, 2u);
    EXPECT_EQ(*jsonrec::write_compact(*forced), R"({"dangling_session_count":2})");
    // The tag left counts the two sessions that carry it.
    Tag counted = keep;
    // The local copy still holds the 0 from its creation, since the sessions got their ids
    // directly in their manifests. The forced delete counts again for the remaining tags as well,
    // so the stored Keep reads 2.
    counted.use_count = 2;
    EXPECT_EQ(stored().tags, std::vector<Tag>{counted});
    for (const char* id : {"s1", "s2"})
        EXPECT_EQ(records::load_manifest(p.folder(id))->tag_ids, std::vector<std::string>{keep.id});

    // An unknown id with no users succeeds and rewrites tags.json.
    fs::remove(p.profile() / "tags.json");
    // With tags.json gone the list starts out empty, and deleting an id nobody has is still a
    // success with 0 sessions. The save at the end brings the file back.
    auto unknown = tags::delete_tag(p.profile(), "nobody", false);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->dangling_session_count, 0u);
    EXPECT_TRUE(fs::exists(p.profile() / "tags.json"));
}

TEST_F(Tags, AForcedDeleteStopsAtTheFirstSessionItCannotChange) {
    const Tag t = create("T");
    auto v4 = LibraryProfile::manifest("s", 1);
    // A version 4 manifest can be read well enough to be found as a user of the tag, but it can't
    // be edited.
    v4.schema_version = 4;
    v4.tag_ids = {t.id};
    p.add_session(v4);
    auto r = tags::delete_tag(p.profile(), t.id, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config: session s: manifest schema v4 unsupported (expected v3)");
    // Sessions are detached before the tag leaves tags.json. A failure on a session therefore
    // keeps the tag, and no manifest is left naming a tag that the file has already lost.
    EXPECT_EQ(stored().tags.size(), 1u);
}

TEST_F(Tags, ABrokenFileFailsEveryCommandAndStaysAsItWas) {
    const Tag t = create("T");
    const fs::path manifest = p.add_session(LibraryProfile::manifest("s", 1)) / "manifest.json";
    const std::string session_before = testing_support::read_file(manifest);
    const std::string whole = testing_support::read_file(p.profile() / "tags.json");
    const std::string half = whole.substr(0, whole.size() / 2);
    p.dir.write("tags.json", half);
    // p.dir.write changes the file without going through the cache, so the entry kept from
    // creating T is dropped here to make the commands read the damaged text.
    cache::invalidate(p.profile() / "tags.json");
    // Generic because the six commands return results of different value types; for this test only
    // the error text matters.
    auto text = [](const auto& r) { return r ? std::string("<ok>") : r.error().message(); };
    const std::vector<std::pair<std::string, std::string>> results = {
        {"list", text(tags::list_tags(p.profile()))},
        {"search", text(tags::search_tags(p.profile(), "t"))},
        {"create", text(tags::create_tag(p.profile(), {"New", "#abc", {}, {}}))},
        {"update", text(tags::update_tag(p.profile(), {t.id, "New", {}, {}, {}}))},
        {"delete", text(tags::delete_tag(p.profile(), t.id, true))},
        {"assign", text(tags::assign_tags(p.profile(), "s", {t.id}))},
    };
    // The position in the message follows from cutting the file at half its length. A change to
    // the JSON layout or to the tag created above moves the cut, and the expected line and column
    // with it.
    for (const auto& [name, message] : results)
        EXPECT_EQ(message, "config: parse tags.json: EOF while parsing a string at line 7 column 21") << name;
    EXPECT_EQ(testing_support::read_file(p.profile() / "tags.json"), half);
    EXPECT_EQ(testing_support::read_file(manifest), session_before);  // the assignment refused before the manifest
}

TEST_F(Tags, VersionAndUnknownKeysOfTheFile) {
    p.dir.write("tags.json", R"({"schema_version":3,"tags":[],"color_scheme":"dark"})");
    // Creating a tag rewrites the whole file from the parsed records. The version number 3
    // survives that, but a key the records don't know, color_scheme, is dropped. A file without a
    // version, as written further down, is saved as version 1.
    create("T");
    EXPECT_EQ(stored().schema_version, 3u);
    EXPECT_EQ(testing_support::read_file(p.profile() / "tags.json").find("color_scheme"), std::string::npos);
    p.dir.write("tags.json", R"({"tags":[]})");
    cache::invalidate(p.profile() / "tags.json");
    create("U");
    EXPECT_EQ(stored().schema_version, 1u);
}

TEST_F(Tags, StoreEditsFromManyThreadsAreAllKept) {
    constexpr int N = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        // The index is captured by value because the loop moves on while the thread runs; a
        // reference would let two threads use the same name. The profile is shared by reference
        // and outlives the threads, which are joined before the checks.
        threads.emplace_back([&, i] { EXPECT_TRUE(tags::create_tag(p.profile(), {"tag " + std::to_string(i), "#abc", {}, {}})); });
        threads.emplace_back([&, i] { EXPECT_TRUE(app_core::sessions::upsert_from_attendees(p.profile(), "person " + std::to_string(i), {})); });
    }
    for (auto& t : threads) t.join();
    // Creating a tag reads the list, adds to it and saves it. If two threads could read the same
    // list, the later save would drop the other's tag and fewer than 8 would remain. The contacts,
    // edited at the same time, are held to the same count.
    EXPECT_EQ(stored().tags.size(), std::size_t{N});
    EXPECT_EQ(cache::load_contacts(p.profile())->contacts.size(), std::size_t{N});
}

TEST_F(Tags, ADetachDuringAnotherManifestEditKeepsBoth) {
    const Tag t = create("T");
    constexpr int N = 20;
    for (int i = 0; i < N; ++i) {
        auto m = LibraryProfile::manifest("s" + std::to_string(i), 1);
        m.tag_ids = {t.id, "other"};
        p.add_session(m);
    }
    // Retitles the sessions while the main thread detaches the tag from the same manifests, so the
    // two edits can meet on one file.
    std::thread titles([&] {
        for (int i = 0; i < N; ++i)
            EXPECT_TRUE(records::update_manifest(p.folder("s" + std::to_string(i)), [](records::SessionManifest& m) { m.title = "Retitled"; }));
    });
    ASSERT_TRUE(tags::delete_tag(p.profile(), t.id, true));
    titles.join();
    for (int i = 0; i < N; ++i) {
        const auto m = records::load_manifest(p.folder("s" + std::to_string(i)));
        EXPECT_EQ(m->title, "Retitled") << i;
        // Losing either edit shows here: an overwritten title fails the check above, and a tag id
        // brought back by the other edit fails this one. "other" is an id with no tag behind it,
        // and a detach has to leave it in place.
        EXPECT_EQ(m->tag_ids, std::vector<std::string>{"other"}) << i;
    }
}

}  // namespace
