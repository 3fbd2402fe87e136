// The vocabulary handed to transcription: attendee names first, then the terms of the session's tags.
#include <gtest/gtest.h>

#include "app_core/file_cache.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "support/library_profile.hpp"

namespace {

namespace pl = app_core::commands::pipeline;
using Terms = std::vector<std::string>;

// The id doubles as the name, so the tables below can refer to tags by short ids.
records::Tag tag(std::string id, std::optional<std::string> vocab) {
    records::Tag t;
    t.id = std::move(id);
    t.name = t.id;
    t.color_hex = "#abc";
    t.vocab_md = std::move(vocab);
    return t;
}

TEST(Vocabulary, TagTermsInTagOrderEachOnce) {
    const std::vector<records::Tag> tags = {tag("A", "x\ny"), tag("B", "Y, z"), tag("C", std::nullopt)};
    // Newlines and commas both separate terms. With A first, "y" is taken and B's "Y" is dropped
    // as its repeat; with B first, "Y" is the spelling that stays. Unknown ids and tags without
    // vocabulary add nothing.
    const std::vector<std::pair<std::vector<std::string>, Terms>> cases = {
        {{"A", "B"}, {"x", "y", "z"}},
        {{"B", "A"}, {"Y", "z", "x"}},
        {{"missing", "C", "B"}, {"Y", "z"}},
        {{}, {}},
    };
    for (const auto& [ids, terms] : cases) EXPECT_EQ(pl::collect_tag_vocabulary(tags, ids), terms);
}

TEST(Vocabulary, AnAttendeeNameHidesAnEqualTagTerm) {
    // Names are trimmed, blanks dropped and "DANA" folded into "Dana". The fold reaches past
    // ASCII, since "Ólafur" hides "ólafur".
    EXPECT_EQ(pl::collect_vocabulary(std::nullopt, {" Dana ", "", "DANA", "Ólafur"}, {"dana", "ólafur", "GPU"}),
              (Terms{"Dana", "Ólafur", "GPU"}));
}

TEST(Vocabulary, ASessionsListFromItsManifestAndTheTagStore) {
    app_core_test::LibraryProfile p;
    records::TagsFile file;
    file.tags = {tag("t1", "Kubernetes, dana"), tag("t2", "GPU\nkubernetes")};
    ASSERT_TRUE(app_core::file_cache::save_tags(p.profile(), file));
    auto m = app_core_test::LibraryProfile::manifest("s", 1);
    m.attendees = {{"Dana", records::AttendeeRole::self}, {"Bo", records::AttendeeRole::other}};
    // The manifest's order decides: t2 gives "GPU" and "kubernetes", then t1's "Kubernetes" is a
    // repeat and its "dana" is hidden by the attendee.
    m.tag_ids = {"t2", "gone", "t1"};
    EXPECT_EQ(pl::session_vocabulary(p.profile(), m), (Terms{"Dana", "Bo", "GPU", "kubernetes"}));

    // An unreadable tag store counts as no tags.
    p.dir.write("tags.json", "[");
    EXPECT_EQ(pl::session_vocabulary(p.profile(), m), (Terms{"Dana", "Bo"}));
}

}  // namespace
