// The library's word search over generated session folders: the term rules, the filters, the match
// list and its snippets, the order of the hits, and what broken files do to one session.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "support/library_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace search = app_core::commands::search;
using app_core_test::LibraryProfile;
using search::SearchHit;
using search::SearchMatch;
using search::SearchRequest;
using Json = nlohmann::json;

// The three UTF-8 bytes of one ellipsis character. Expected snippets are compared byte for byte,
// so three ASCII dots would not match.
const std::string ELLIPSIS = "\xE2\x80\xA6";

// Counts repetitions of s, not bytes: a two-byte character repeated 59 times gives 118 bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A quote ends the word before it and starts or ends a phrase, so ab"cd gives "ab" and then the
// unclosed phrase "cd". Terms come out in lower case and in query order. Phrases are trimmed at
// their ends but keep inner runs of spaces, and one that is blank after trimming gives no term.
TEST(QueryTerms, WordsPhrasesAndQuotes) {
    struct Case {
        const char* query;
        std::vector<std::string> terms;
    };
    const Case cases[] = {
        {"budget \"release plan\" Friday", {"budget", "release plan", "friday"}},
        {"  \"unclosed phrase  here ", {"unclosed phrase  here"}},
        {"ab\"cd", {"ab", "cd"}},
        {"ab\"cd ef\"gh", {"ab", "cd ef", "gh"}},
        {"a \"\" b \"   \"", {"a", "b"}},
        {" \t\n\v\f\r\xE3\x80\x80 ", {}},
        {"", {}},
        {"one\xE3\x80\x80two\xC2\xA0three", {"one", "two", "three"}},  // ideographic and no-break spaces
        {"\"  Spaced  Out \"", {"spaced  out"}},
        {"\xC4\xB0STANBUL \xCE\xA3\xCE\x9F\xCE\xA3", {"i\xCC\x87stanbul", "\xCF\x83\xCE\xBF\xCF\x83"}},  // İ → i̇; no final sigma
    };
    for (const auto& c : cases) EXPECT_EQ(search::query_terms(c.query), c.terms) << c.query;
}

// Each non-empty string is followed by a line break, so the trailing "" in the mixed array adds no
// third one. Numbers, null and objects are skipped, and a value that is not an array, or a null
// pointer, gives an empty string.
TEST(JsonStringList, OnlyStringElementsOfAnArray) {
    const Json mixed = Json::parse(R"(["a", 1, null, "b", {"x":"y"}, ""])");
    const Json text = "a";
    EXPECT_EQ(search::json_string_list(&mixed), "a\nb\n");
    EXPECT_EQ(search::json_string_list(&text), "");
    EXPECT_EQ(search::json_string_list(nullptr), "");
}

TEST(Snippet, SixtyCharactersAroundTheMatchWithEllipses) {
    // 500 characters with a line break every 50, "needle" at character 10 or 200.
    const auto text_with = [](std::size_t at) {
        std::string t;
        // The first line break lands at index 49 and the next ones 50 apart. The ranges 10 to 15
        // and 200 to 205 hold letters only, so placing the needle overwrites no break.
        for (std::size_t i = 0; t.size() < 500; ++i) t += (i % 50 == 49) ? '\n' : static_cast<char>('a' + i % 26);
        t.replace(at, 6, "NEEDLE");
        return t;
    };
    const auto early = text_with(10);
    const auto s1 = search::snippet(early, {10, 6});
    // Only 10 characters stand before the match, so the cut is 10 + 6 + 60 = 76 long. Line breaks
    // inside a snippet become spaces, hence the replacement in the expected text.
    auto head = early.substr(0, 76);
    std::replace(head.begin(), head.end(), '\n', ' ');
    EXPECT_EQ(s1, head + ELLIPSIS) << s1;  // no leading ellipsis: the text starts there

    auto middle = text_with(200);
    const auto s2 = search::snippet(middle, {200, 6});
    // The cut starts at 200 - 60 = 140 and is 60 + 6 + 60 = 126 long. Both of its ends fall on
    // letters, so trimming takes nothing off and the ellipses touch the text directly.
    auto cut = middle.substr(140, 126);
    std::replace(cut.begin(), cut.end(), '\n', ' ');
    EXPECT_EQ(s2, ELLIPSIS + cut + ELLIPSIS);
    EXPECT_EQ(cut.find("NEEDLE"), 60u);

    // Line breaks at the cut's ends are trimmed away; the end of the text gives no trailing ellipsis.
    EXPECT_EQ(search::snippet("\r\nword\r\n", {2, 4}), "word");
    // With 61 characters before the match one is cut off, which brings the leading ellipsis. With
    // exactly 60, as in the next check, nothing is lost and there is none.
    EXPECT_EQ(search::snippet(repeat("x", 61) + "end", {61, 3}), ELLIPSIS + repeat("x", 60) + "end");
    EXPECT_EQ(search::snippet(repeat("x", 60) + "end", {60, 3}), repeat("x", 60) + "end");
}

// A generated profile: tags, contacts and sessions with every searchable file.
class LibrarySearch : public ::testing::Test {
protected:
    // Declared before app, because members are built in this order and app is constructed from the
    // profile's path.
    LibraryProfile lib;
    app_core::state::AppState app{lib.profile()};

    void SetUp() override {
        // Three entries are malformed on purpose: one without a name, one without an id and one
        // that is not an object. Searches must still succeed and use the two good tags.
        lib.dir.write("tags.json", R"({"schema_version":1,"tags":[
            {"id":"t-a","name":"Alpha Team"},{"id":"t-b","name":"Budget"},{"id":"t-x"},{"name":"nameless"},"junk"]})");
        lib.dir.write("contacts.json", R"({"schema_version":1,"contacts":[
            {"id":"c-ana","display_name":"Ana Lima","emails":["ana@example.com"],"created_at_unix_seconds":1},
            {"id":"c-bo","display_name":"Bo Chen","emails":[],"created_at_unix_seconds":1}]})");
    }

    // A session folder named after its id, with the given files beside the manifest.
    void add(std::string id, std::int64_t created, std::optional<std::string> title, std::vector<std::string> tags = {},
             std::vector<std::string> attendees = {}, std::map<std::string, std::string> files = {}) {
        // The id is passed without a move because it is needed again below as the folder name for
        // the extra files.
        auto m = LibraryProfile::manifest(id, created, std::move(title));
        m.tag_ids = std::move(tags);
        // A manifest attendee holds a display name and a role but no contact id, so the contact
        // filter has to go from the id through contacts.json to the name.
        for (auto& a : attendees) m.attendees.push_back({std::move(a), records::AttendeeRole::other});
        lib.add_session(m);
        for (const auto& [name, text] : files) lib.write_file(id, name, text);
    }

    // A failed search is reported here without stopping the test, and the caller goes on with an
    // empty list. Tests that expect a failure therefore call search_library directly.
    std::vector<SearchHit> run(const SearchRequest& r) {
        auto hits = search::search_library(app, r);
        EXPECT_TRUE(hits) << hits.error().message();
        return hits.value_or(std::vector<SearchHit>{});
    }
    // Keeps the order of the hits, so comparing with a list of ids checks the sorting as well as
    // the selection.
    std::vector<std::string> ids(const SearchRequest& r) {
        std::vector<std::string> out;
        for (const auto& h : run(r)) out.push_back(h.session_id);
        return out;
    }
};

// Mixes usable parts with wrong types: a number among the decisions, a string where a list
// belongs, and action items with no text or a text that is not a string. The good parts must stay
// searchable beside them.
const std::string SUMMARY = R"({"structured":{"tldr":"Ship the orbit release","decisions":["Keep scope",7],
  "open_questions":"not a list","key_topics":["launch"],"action_items":[{"text":"Order zeppelin parts"},{"text":3},"x",{"owner":"Bo"}]}})";

TEST_F(LibrarySearch, TermsAndFiltersSelectTheSessions) {
    add("s1", 100, "Budget review", {"t-a", "t-b"}, {"Ana Lima"},
        {{"transcript.md", "We talk about the orbit RELEASE plan."}, {"notes.md", "release notes"}});
    // The transcript has the two words the wrong way round, so the phrase "orbit release" can
    // match this session only through the tldr of its summary.
    add("s2", 200, "Planning", {"t-a"}, {"Bo Chen"}, {{"transcript.md", "release then orbit"}, {"summary.json", SUMMARY}});
    add("s3", 300, std::nullopt, {}, {}, {{"notes.md", "Nothing here"}});

    struct Case {
        const char* what;
        // Filled by position: query, tag ids, contact ids, date_from, date_to. A nullopt leaves
        // that filter out.
        SearchRequest req;
        std::vector<std::string> ids;
    };
    using V = std::vector<std::string>;
    // Terms are joined by "and" across all fields of a session, and so are the ids within the tag
    // and the contact filter: c-bo with c-ana finds nothing because no session has both. The
    // sessions were created at 100, 200 and 300, so the bounds 101 and 299 leave s2 alone.
    const Case cases[] = {
        {"no query: every session, newest first", {}, {"s3", "s2", "s1"}},
        {"blank query", {"  \t "}, {"s3", "s2", "s1"}},
        {"two words anywhere, any case", {"ORBIT release"}, {"s2", "s1"}},
        {"the phrase needs the words in order", {"\"orbit release\""}, {"s2", "s1"}},
        {"the phrase with its space", {"\"release then\""}, {"s2"}},
        {"one term missing everywhere", {"orbit absent"}, {}},
        {"an action item", {"zeppelin"}, {"s2"}},
        {"a tag name", {"alpha team"}, {"s2", "s1"}},
        {"an attendee", {"ana"}, {"s1"}},
        {"both tags", {std::nullopt, V{"t-a", "t-b"}}, {"s1"}},
        {"empty tag list filters nothing", {std::nullopt, V{}}, {"s3", "s2", "s1"}},
        {"untagged session dropped", {std::nullopt, V{"t-a"}}, {"s2", "s1"}},
        {"contact by attendee name", {std::nullopt, std::nullopt, V{"c-bo"}}, {"s2"}},
        {"both contacts", {std::nullopt, std::nullopt, V{"c-bo", "c-ana"}}, {}},
        {"empty contact list filters nothing", {std::nullopt, std::nullopt, V{}}, {"s3", "s2", "s1"}},
        {"date_from equal keeps", {std::nullopt, std::nullopt, std::nullopt, 200}, {"s3", "s2"}},
        {"date_to equal keeps", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200}, {"s2", "s1"}},
        {"both bounds", {std::nullopt, std::nullopt, std::nullopt, 101, 299}, {"s2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.req), c.ids) << c.what;
}

TEST_F(LibrarySearch, NoTermsGiveMetadataHitsAndEqualTimesKeepTheFolderOrder) {
    // All four share the time 50, so the time alone cannot order them. The tag t-unknown has no
    // entry in tags.json but must still be listed in the hit's tag_ids.
    for (const char* id : {"m1", "m2", "m3", "m4"}) add(id, 50, id, {"t-b", "t-unknown"});
    add("newest", 60, std::nullopt);
    // The expected order of the ties is taken from the same folder listing instead of from the
    // names, so the test does not assume that folders are listed alphabetically.
    const auto listed = app_core::sessions::list_session_dirs(lib.sessions());
    ASSERT_TRUE(listed);
    std::vector<std::string> want{"newest"};
    for (const auto& p : *listed)
        if (p.filename() != "newest") want.push_back(p.filename());
    const auto hits = run({});
    std::vector<std::string> got;
    for (const auto& h : hits) {
        got.push_back(h.session_id);
        EXPECT_EQ(h.snippet, std::nullopt);
        EXPECT_EQ(h.match_source, "metadata");
        EXPECT_TRUE(h.matches.empty());
    }
    EXPECT_EQ(got, want);
    // hits[0] is "newest", so hits[1] is the first of the tied sessions. Its title equals its id,
    // which is why want[1] fills both places. A missing snippet is written as null, not left out.
    EXPECT_EQ(search::write_hits({hits[1]}),
              R"([{"session_id":")" + want[1] + R"(","title":")" + want[1] +
                  R"(","created_at_unix_seconds":50,"tag_ids":["t-b","t-unknown"],"snippet":null,"match_source":"metadata","matches":[]}])");
}

TEST_F(LibrarySearch, MatchesFollowTheFieldOrderUpToFour) {
    add("all", 1, "Orbit title", {"t-a"}, {"Orbit Person"},
        {{"transcript.md", "the orbit call"}, {"summary.json", SUMMARY}, {"notes.md", "orbit notes"}});
    const auto hits = run({"orbit"});
    ASSERT_EQ(hits.size(), 1u);
    // The attendee "Orbit Person" matches too, but would be a fifth match and is dropped. In the
    // summary snippet the two spaces before "launch" were line breaks: one ends the list of
    // decisions, the other separates the parts.
    const std::vector<SearchMatch> want{{"title", "Orbit title"}, {"transcript", "the orbit call"},
                                        {"summary", "Ship the orbit release Keep scope  launch"}, {"notes", "orbit notes"}};
    EXPECT_EQ(hits[0].matches, want);
    EXPECT_EQ(hits[0].match_source, "title");
    // The hit's own source and snippet repeat its first match.
    EXPECT_EQ(hits[0].snippet, "Orbit title");

    // The earliest term in a field wins; on the same position the term listed first.
    add("two", 0, "zz alpha beta");
    const auto two = run({"beta zz alpha"});
    ASSERT_EQ(two.size(), 1u);
    // All three terms occur in the title, yet one field gives a single match.
    ASSERT_EQ(two[0].matches.size(), 1u);
    EXPECT_EQ(two[0].matches[0].snippet, "zz alpha beta");
    const auto json = search::write_hits(two);
    EXPECT_NE(json.find(R"("match_source":"title","matches":[{"source":"title","snippet":"zz alpha beta"}])"), std::string::npos) << json;
}

TEST_F(LibrarySearch, TagOnlyTermGivesTheJoinedNames) {
    // t-x has no name and t-gone is not in tags.json, so both are left out of the joined text. The
    // names follow the session's tag order, which puts Budget before Alpha Team.
    add("tagged", 1, "Weekly", {"t-x", "t-b", "t-gone", "t-a"});
    const auto hits = run({"team"});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].match_source, "tag");
    EXPECT_EQ(hits[0].snippet, "Budget, Alpha Team");
}

TEST_F(LibrarySearch, SummaryFilesAndBrokenFiles) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        const char* query;
        std::vector<SearchMatch> matches;  // empty: no hit
    };
    // The fallback to summary.md happens only when summary.json cannot be parsed, which includes
    // invalid UTF-8. Once it parses, it decides alone, even if it yields no text. Its Markdown is
    // searched when there is no structured part or when user_edited is true. In the hand edit, the
    // four spaces after "Old plan" are the line breaks around the empty parts.
    const Case cases[] = {
        {"summary.json not JSON: summary.md searched", {{"summary.json", "{not json"}, {"summary.md", "# Kiwi plan"}}, "kiwi",
         {{"summary", "# Kiwi plan"}}},
        {"summary.json without structured: its Markdown searched, summary.md ignored",
         {{"summary.json", R"({"markdown":"kiwi"})"}, {"summary.md", "pear"}}, "kiwi", {{"summary", "kiwi"}}},
        {"summary.json without structured nor Markdown: nothing, summary.md ignored",
         {{"summary.json", R"({"markdown":""})"}, {"summary.md", "kiwi"}}, "kiwi", {}},
        {"an imported summary: empty structured parts, the Markdown searched",
         {{"summary.json", R"({"structured":{"tldr":"","decisions":[]},"markdown":"## Summary\nDecided to ship","user_edited":true})"}},
         "decided", {{"summary", "## Summary Decided to ship"}}},
        {"a hand edit: the structured parts and the edited Markdown",
         {{"summary.json", R"({"structured":{"tldr":"Old plan"},"markdown":"New plan: kiwi","user_edited":true})"}}, "kiwi",
         {{"summary", "Old plan    New plan: kiwi"}}},
        {"a generated summary: its Markdown is not searched again", {{"summary.json", R"({"structured":{"tldr":"Plan"},"markdown":"kiwi"})"}},
         "kiwi", {}},
        {"summary.json an array: the same", {{"summary.json", "[1]"}, {"summary.md", "kiwi"}}, "kiwi", {}},
        {"summary.json with invalid UTF-8: summary.md searched", {{"summary.json", "{\"structured\":{\"tldr\":\"\xFF\"}}"}, {"summary.md", "kiwi"}},
         "kiwi", {{"summary", "kiwi"}}},
        {"transcript.md not UTF-8 counts as empty", {{"transcript.md", "kiwi \xC3\x28"}, {"notes.md", "kiwi notes"}}, "kiwi",
         {{"notes", "kiwi notes"}}},
        {"transcript only not UTF-8: no hit", {{"transcript.md", "kiwi \xFF"}}, "kiwi", {}},
        {"a summary text as a folder counts as empty", {{"notes.md/inner", "kiwi"}}, "kiwi", {}},
        {"chapter titles and summaries", {{"chapters.json", R"({"chapters":[{"title":"Kiwi launch","start_hms":"00:01:00","summary":null},{"title":"Wrap","summary":"kiwi again"},7]})"}},
         "kiwi", {{"chapter", "Kiwi launch Wrap kiwi again"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "case" + std::to_string(n++);
        add(id, n, std::nullopt, {}, {}, c.files);
        const auto hits = run({c.query});
        std::vector<SearchMatch> got;
        // Without a hit for this session got stays empty, which is what the rows without matches
        // expect.
        for (const auto& h : hits)
            if (h.session_id == id) got = h.matches;
        EXPECT_EQ(got, c.matches) << c.what;
        // Removes the session so that the next case searches a library holding only its own.
        fs::remove_all(lib.folder(id));
    }
}

TEST_F(LibrarySearch, ACutManifestDropsOnlyThatSession) {
    add("good", 1, "kiwi");
    add("cut", 2, "kiwi");
    const auto text = testing_support::read_file(lib.folder("cut") / "manifest.json");
    // Half of a JSON object has lost its closing brace, so it cannot parse.
    lib.write_manifest_text("cut", text.substr(0, text.size() / 2));
    EXPECT_EQ(ids({"kiwi"}), std::vector<std::string>{"good"});
    // Without terms no text has to match, but the manifest is still needed, so the session is
    // missing here too.
    EXPECT_EQ(ids({}), std::vector<std::string>{"good"});
}

TEST_F(LibrarySearch, ContactsFileCutInHalfFailsOnlyWhenContactsAreFiltered) {
    add("s", 1, "kiwi", {}, {"Ana Lima"});
    const auto text = testing_support::read_file(lib.profile() / "contacts.json");
    lib.dir.write("contacts.json", text.substr(0, text.size() / 2));
    EXPECT_EQ(ids({"kiwi"}), std::vector<std::string>{"s"});
    // An empty contact list selects everything when the file is readable, but it still counts as a
    // filter: contacts.json gets parsed and its error is returned.
    for (const auto& contacts : {std::vector<std::string>{}, std::vector<std::string>{"c-ana"}}) {
        auto failed = search::search_library(app, {std::nullopt, std::nullopt, contacts});
        ASSERT_FALSE(failed);
        // Only the fixed parts of the message are checked, since the line and column depend on
        // where the cut falls.
        EXPECT_TRUE(failed.error().message().starts_with("config: parse contacts.json: ")) << failed.error().message();
        EXPECT_NE(failed.error().message().find(" at line "), std::string::npos) << failed.error().message();
        EXPECT_NE(failed.error().message().find(" column "), std::string::npos) << failed.error().message();
    }
    // A missing contacts.json is no contacts: a filter by id then finds nothing, [] finds all.
    fs::remove(lib.profile() / "contacts.json");
    EXPECT_EQ(ids({std::nullopt, std::nullopt, std::vector<std::string>{"c-ana"}}), std::vector<std::string>{});
    EXPECT_EQ(ids({std::nullopt, std::nullopt, std::vector<std::string>{}}), std::vector<std::string>{"s"});
}

TEST_F(LibrarySearch, SnippetStaysOnTheMatchAfterLongerLowerCases) {
    // Lower-casing turns each İ from two bytes into three. "word" is at byte 201 of the notes but
    // at byte 301 of the lowered text, and 301 in the notes lies among the x's, so the match
    // position has to be mapped back before cutting.
    add("dotted", 1, std::nullopt, {}, {}, {{"notes.md", repeat("\xC4\xB0", 100) + " word " + repeat("x", 200)}});
    const auto hits = run({"word"});
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_NE(hits[0].snippet->find("word"), std::string::npos) << *hits[0].snippet;
    // The 60 characters on each side include the space next to the word, which leaves 59 of the
    // repeated ones. They are counted as characters, not bytes.
    EXPECT_EQ(*hits[0].snippet, ELLIPSIS + repeat("\xC4\xB0", 59) + " word " + repeat("x", 59) + ELLIPSIS);
}

TEST_F(LibrarySearch, NoSessionsFolderGivesNoHits) {
    // No session was added in this test. run also checks that the search succeeded, so this asks
    // for an empty result and not an error.
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(run({"kiwi"}).empty());
}

}  // namespace
