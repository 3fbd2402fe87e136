// Contacts: find-or-create, the contacts.json store, participants of a session and the list ordered
// by how many meetings each contact attended.
#include <gtest/gtest.h>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/contacts.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "support/library_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace ct = app_core::sessions;
namespace cache = app_core::file_cache;
using app_core_test::LibraryProfile;
using records::Contact;

std::vector<std::string> names(const std::vector<Contact>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.display_name);
    return out;
}

// Builds a manifest whose speakers are numbered from 0 in the order of `labels`. A nullopt label
// is a speaker with no contact linked, and it still takes up a number.
records::SessionManifest meeting(std::string id, std::vector<std::string> attendees, std::vector<std::optional<std::string>> labels = {}) {
    auto m = LibraryProfile::manifest(std::move(id), 1);
    for (auto& a : attendees) m.attendees.push_back({std::move(a), records::AttendeeRole::other});
    std::uint32_t cluster = 0;
    for (auto& contact : labels) m.speaker_map.push_back({cluster++, "Speaker", std::nullopt, std::nullopt, std::nullopt, std::move(contact)});
    return m;
}

TEST(ContactBook, FindOrCreateByEmailThenName) {
    records::ContactsFile book;
    // The name is stored trimmed, and the leading U+3000, a wide space outside ASCII, has to go as
    // well.
    const std::string ann = ct::new_contact(book, "\u3000Ann Lee ", std::nullopt, 10);
    EXPECT_EQ(book.contacts[0], (Contact{ann, "Ann Lee", {}, 10}));
    EXPECT_EQ(ann.size(), 36u);
    struct Case {
        std::string name;
        std::optional<std::string> email;
        std::string expected;  // "ann", "bo", or "new"
        std::vector<std::string> ann_emails;
    };
    const std::string bo = ct::new_contact(book, "Bo", std::string(" bo@x.org "), 11);
    EXPECT_EQ(book.contacts[1].emails, std::vector<std::string>{"bo@x.org"});
    // The rows share one book and depend on their order: the address added to Ann in the fourth
    // row is still there in the fifth, where its other spelling is matched and not added twice. A
    // blank e-mail counts as none. New contacts go to the end, so index 0 stays Ann throughout.
    const std::vector<Case> cases = {
        {"ann lee", std::nullopt, "ann", {}},
        {" ANN LEE\t", std::string("   "), "ann", {}},
        {"Ann Lee", std::string("BO@X.ORG"), "bo", {}},  // the e-mail wins over the name
        {"Ann Lee", std::string(" Ann@Work.example "), "ann", {"Ann@Work.example"}},
        {"ANN LEE", std::string("ann@work.EXAMPLE"), "ann", {"Ann@Work.example"}},
        {"Ann@Work.example", std::nullopt, "new", {"Ann@Work.example"}},  // a name is matched against names only
    };
    for (const auto& c : cases) {
        const std::size_t before = book.contacts.size();
        const std::string id = ct::new_contact(book, c.name, c.email, 12);
        if (c.expected == "new") {
            EXPECT_EQ(book.contacts.size(), before + 1) << c.name;
        } else {
            EXPECT_EQ(id, c.expected == "ann" ? ann : bo) << c.name;
            EXPECT_EQ(book.contacts.size(), before) << c.name;
        }
        EXPECT_EQ(book.contacts[0].emails, c.ann_emails) << c.name;
    }
}

// Names are trimmed before they are compared, so "  " and "" are the same name and every unnamed
// person shares one contact.
TEST(ContactBook, BlankNamesMatchTheFirstBlankName) {
    records::ContactsFile book;
    const std::string blank = ct::new_contact(book, "  ", std::nullopt, 1);
    EXPECT_EQ(book.contacts[0].display_name, "");
    EXPECT_EQ(ct::new_contact(book, "", std::nullopt, 2), blank);
    EXPECT_EQ(book.contacts.size(), 1u);
}

TEST(ContactStore, MissingFolderOrForeignVersionAndTheFirstUpsert) {
    LibraryProfile p;
    EXPECT_TRUE(ct::list_contacts(p.profile())->empty());
    // A directory in place of the file reads as an empty book. It has to be removed again before
    // the upsert can write its file there.
    fs::create_directories(p.profile() / "contacts.json");
    EXPECT_TRUE(cache::load_contacts(p.profile())->contacts.empty());
    fs::remove(p.profile() / "contacts.json");

    auto id = ct::upsert_from_attendees(p.profile(), "Ann", std::nullopt);
    ASSERT_TRUE(id);
    const auto first = testing_support::read_file(p.profile() / "contacts.json");
    EXPECT_TRUE(first.starts_with("{\n  \"schema_version\": 1,\n  \"contacts\": [\n    {\n      \"id\": \"" + *id + "\",\n"));
    EXPECT_NE(first.find("\"emails\": []"), std::string::npos);

    p.dir.write("contacts.json", R"({"schema_version":7,"contacts":[{"id":"c1","display_name":"Bo","created_at_unix_seconds":5,"x":1}]})");
    // The file was replaced behind the cache's back, so the entry from the first upsert has to be
    // dropped.
    cache::invalidate(p.profile() / "contacts.json");
    EXPECT_EQ(*ct::upsert_from_attendees(p.profile(), "bo", std::nullopt), "c1");
    // "bo" matches the existing contact, yet the file is rewritten in the current form: version 1,
    // an empty `emails` list added and the unknown key `x` gone.
    EXPECT_EQ(testing_support::read_file(p.profile() / "contacts.json"),
              "{\n  \"schema_version\": 1,\n  \"contacts\": [\n    {\n      \"id\": \"c1\",\n      \"display_name\": \"Bo\",\n"
              "      \"emails\": [],\n      \"created_at_unix_seconds\": 5\n    }\n  ]\n}");

    p.dir.write("contacts.json", R"({"contacts":[{"id":"c1"}]})");
    auto broken = ct::list_contacts(p.profile());
    ASSERT_FALSE(broken);
    // Column 24 is the brace that closes the contact, where the parser knows that the field is
    // missing.
    EXPECT_EQ(broken.error().message(), "config: parse contacts.json: missing field `display_name` at line 1 column 24");
}

TEST(Participants, AttendeesByNameOrEmailAndEverySpeakerContact) {
    const std::vector<Contact> book = {{"c1", "Ann", {"ann@x.org"}, 1}, {"c2", "Bo", {}, 1}, {"c3", "ann@x.org", {}, 1}, {"c4", "Ann", {}, 1}};
    EXPECT_EQ(ct::match_attendees({" ANN ", "ann@X.org", "Nobody", "bo"}, book), (ct::ParticipantSet{"c1", "c2"}));
    EXPECT_TRUE(ct::match_attendees({}, book).empty());
    // Bo comes from the attendees and the other two from the speakers. c9 is kept although the
    // book has no such contact.
    EXPECT_EQ(ct::session_participants(meeting("s", {"Bo"}, {"c9", std::nullopt, "c1"}), book), (ct::ParticipantSet{"c1", "c2", "c9"}));
}

TEST(ContactList, MostMeetingsFirstThenByName) {
    LibraryProfile p;
    records::ContactsFile book;
    book.contacts = {{"z", "zed", {}, 1}, {"b", "Bea", {"bea@x"}, 1}, {"a", "Ábel", {}, 1}, {"y", "al", {}, 1}, {"n", "Never", {}, 1}};
    ASSERT_TRUE(cache::save_contacts(p.profile(), book));
    // zed and Bea in three meetings each, al in one, Ábel in two, Never in none.
    p.add_session(meeting("m1", {"ZED", "Bea", "bea@x"}));  // two attendees for one contact count once
    p.add_session(meeting("m2", {"zed", "Ábel"}, {"b"}));
    // Here zed and Bea count only through their speaker labels. "ghost" is not in the book and
    // must not add an entry to the list.
    p.add_session(meeting("m3", {"Stranger"}, {"z", "b", "ghost"}));
    p.add_session(meeting("m4", {"AL", "ábel"}));
    p.write_manifest_text("m5", R"({"attendees":[{"display_name":"Never"}])");  // unreadable: skipped
    EXPECT_EQ(names(*ct::list_contacts(p.profile())), (std::vector<std::string>{"Bea", "zed", "Ábel", "al", "Never"}));

    // Without a readable library the order is by name alone.
    fs::remove_all(p.sessions());
    p.dir.write("sessions", "not a folder");
    // Case is ignored, since by bytes "Bea" would precede "al". Accents are not folded for
    // sorting, so "Ábel" falls behind "zed". A plain file in place of the sessions folder makes
    // the library unreadable without failing the list.
    EXPECT_EQ(names(*ct::list_contacts(p.profile())), (std::vector<std::string>{"al", "Bea", "Never", "zed", "Ábel"}));
}

}  // namespace
