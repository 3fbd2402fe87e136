// Workflow conditions against session snapshots, and snapshots taken from generated sessions and
// contacts.
#include <gtest/gtest.h>

#include "app_core/commands/workflow_engine/conditions.hpp"
#include "app_core/sessions/workflow_snapshot.hpp"
#include "support/workflow_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
namespace c = records::condition;
using app_core_test::WorkflowProfile;
using app_core_test::failure;
using records::ConditionNode;

// These helpers return ConditionNode rather than the concrete condition, so that calls can be
// nested freely inside one another's child lists.
ConditionNode all(std::vector<ConditionNode> children) { return c::All{std::move(children)}; }
ConditionNode any(std::vector<ConditionNode> children) { return c::Any{std::move(children)}; }
ConditionNode title(std::string needle) { return c::TitleContains{std::move(needle)}; }
ConditionNode tag(std::string id) { return c::HasTag{std::move(id)}; }
ConditionNode who(std::string id) { return c::HasParticipant{std::move(id)}; }

// The defaults are what the condition table relies on: a mixed-case tag and lower-case participant
// ids let it show that ids compare with case, unlike titles.
app_core::sessions::WorkflowSnapshot session(std::optional<std::string> t, std::vector<std::string> tags = {"Tag-1", "t2"},
                             std::set<std::string> people = {"c-ana", "c-bob"}) {
    return {"s1", std::move(t), std::move(tags), std::move(people)};
}

TEST(WorkflowConditions, EachVariantHoldsByItsRule) {
    struct Case {
        const char* label;
        ConditionNode node;
        app_core::sessions::WorkflowSnapshot snapshot;
        bool holds;
    };
    // The title mixes an umlaut, a dash and Greek capitals, so matching it needs more than ASCII
    // case rules. Lowering Σ letter by letter gives σ, which would not equal the final ς in one of
    // the needles.
    const auto titled = session("Überblick Q3 — Η ΟΔΟΣ");
    // An empty all holds and an empty any does not. An empty needle is found in any title, even an
    // empty one, but a missing title fails each needle. The needle " q3 —  " ends in two spaces
    // where the title has one, so it would match only if it were trimmed.
    const std::vector<Case> cases = {
        {"all of none", all({}), titled, true},
        {"any of none", any({}), titled, false},
        {"any of one empty all", any({all({})}), titled, true},
        {"all stops at a failing child", all({tag("Tag-1"), tag("nope")}), titled, false},
        {"any finds a later child", any({tag("nope"), who("c-bob")}), titled, true},
        {"tag ids compare exactly", tag("Tag-1"), titled, true},
        {"tag case counts", tag("tag-1"), titled, false},
        {"participant", who("c-ana"), titled, true},
        {"participant case counts", who("C-ANA"), titled, false},
        {"capital needle", title("ÜBERBLICK"), titled, true},
        {"needle with a final sigma", title("\u03bf\u03b4\u03bf\u03c2"), titled, true},
        {"capital sigma needle", title("ΟΔΟΣ"), titled, true},
        {"lower needle, capital title", title("q3"), titled, true},
        {"no trimming of the needle", title(" q3 —  "), titled, false},
        {"a needle is no pattern", title(".*"), titled, false},
        {"empty needle with a title", title(""), titled, true},
        {"empty needle with an empty title", title(""), session(""), true},
        {"empty needle without a title", title(""), session(std::nullopt), false},
        {"any needle without a title", title("x"), session(std::nullopt), false},
        {"nested", all({any({tag("nope"), all({who("c-bob"), title("überblick")})}), tag("t2")}), titled, true},
    };
    for (const auto& k : cases) EXPECT_EQ(wf::evaluate_condition(k.node, k.snapshot), k.holds) << k.label;
}

TEST(WorkflowConditions, TheDeepestTreeTheReaderAllowsEvaluates) {
    // Each all level costs the reader two levels (the node and its children list).
    std::string text;
    constexpr int kLevels = 62;
    // Opens 62 nested all nodes, which cost the reader 124 levels, then places one has_tag leaf at
    // the bottom and closes the nodes in turn.
    for (int i = 0; i < kLevels; ++i) text += R"({"type":"all","children":[)";
    text += R"({"type":"has_tag","tag_id":"t2"})";
    for (int i = 0; i < kLevels; ++i) text += "]}";
    auto node = jsonrec::read_bytes<ConditionNode>(text);
    // A failed read must end the test here, since the node is dereferenced next.
    ASSERT_TRUE(node) << node.error();
    EXPECT_TRUE(wf::evaluate_condition(*node, session("x")));
    // The same tree without tags must fail. This shows that the result comes up from the innermost
    // leaf and that the levels above do not hold by themselves.
    EXPECT_FALSE(wf::evaluate_condition(*node, session("x", {})));
}

records::SessionManifest manifest(std::string id, std::vector<std::string> attendees, std::vector<std::optional<std::string>> labels = {}) {
    auto m = WorkflowProfile::manifest(std::move(id), 1, "Weekly");
    // Deliberately out of alphabetical order: the snapshot is expected to list the tags just as
    // the manifest does.
    m.tag_ids = {"t-b", "t-a"};
    for (auto& a : attendees) m.attendees.push_back({std::move(a), records::AttendeeRole::other});
    std::uint32_t cluster = 0;
    // Speakers are numbered from 0 in list order. A nullopt label makes a speaker with no linked
    // contact, which should add nobody to the snapshot.
    for (auto& contact : labels) m.speaker_map.push_back({cluster++, "Speaker", std::nullopt, std::nullopt, std::nullopt, std::move(contact)});
    return m;
}

TEST(WorkflowSnapshot, AttendeesMatchContactsByNameOrEmailAndSpeakerLabelsAddTheirContacts) {
    WorkflowProfile p;
    p.write_contacts({{"c-ana", "ana pérez", {}, 1},
                      {"c-bob", "Robert", {"other@example.org", " bob@example.org "}, 1},
                      {"c-bob-2", "Bob", {"BOB@example.org"}, 1},  // matches Bob's e-mail too, but comes second
                      {"c-unused", "Carol", {}, 1}});
    p.add_session(manifest("s1", {" Ana Pérez ", "BOB@EXAMPLE.ORG", "Dave"}, {std::string("c-gone"), std::nullopt}));
    const auto snapshot = app_core::sessions::session_snapshot(p.profile(), "s1");
    ASSERT_TRUE(snapshot) << failure(snapshot);
    EXPECT_EQ(*snapshot, (app_core::sessions::WorkflowSnapshot{"s1", "Weekly", {"t-b", "t-a"}, {"c-ana", "c-bob", "c-gone"}}));
}

TEST(WorkflowSnapshot, ContactsThatCannotBeReadLeaveTheSpeakerLabels) {
    // Three ways for the contacts to be unreadable: the empty string writes no contacts.json, the
    // second writes text that does not parse, and "<dir>" puts a directory where the file should
    // be.
    for (const char* contacts : {"", "{not json", "<dir>"}) {
        WorkflowProfile p;
        if (std::string_view(contacts) == "<dir>")
            fs::create_directories(p.profile() / "contacts.json");
        else if (*contacts)
            p.dir.write("contacts.json", contacts);
        // Ana can only be resolved through the contacts, so she drops out, while c-9 is already an
        // id in the speaker map and needs no lookup. The snapshot still succeeds.
        auto m = manifest("s1", {"Ana"}, {std::string("c-9")});
        m.title = std::nullopt;
        p.add_session(m);
        const auto snapshot = app_core::sessions::session_snapshot(p.profile(), "s1");
        ASSERT_TRUE(snapshot) << failure(snapshot);
        EXPECT_EQ(*snapshot, (app_core::sessions::WorkflowSnapshot{"s1", std::nullopt, {"t-b", "t-a"}, {"c-9"}})) << contacts;
    }
}

TEST(WorkflowSnapshot, AManifestThatCannotBeLoadedIsTheSnapshotsError) {
    WorkflowProfile p;
    auto old = manifest("old", {});
    // This manifest is well formed and fails only on its version, so it reaches the schema check
    // rather than the parse error that "broken" gets.
    old.schema_version = 1;
    p.add_session(old);
    p.write_manifest_text("broken", "{");
    fs::create_directories(p.folder("empty"));
    // An id taken from an event is reduced to its last component, so it never leaves sessions/.
    p.dir.write("outside/manifest.json", *manifest("outside", {}).to_json_pretty());

    // Each error names the requested id and then carries the loader's own message. Only the start
    // is compared where the rest comes from the failed read or parse; the schema message for "old"
    // is compared whole.
    EXPECT_TRUE(failure(app_core::sessions::session_snapshot(p.profile(), "empty")).starts_with("config: snapshot empty: config: read manifest: "));
    EXPECT_TRUE(failure(app_core::sessions::session_snapshot(p.profile(), "missing")).starts_with("config: snapshot missing: config: read manifest: "));
    EXPECT_TRUE(failure(app_core::sessions::session_snapshot(p.profile(), "broken")).starts_with("config: snapshot broken: config: parse manifest: "));
    EXPECT_EQ(failure(app_core::sessions::session_snapshot(p.profile(), "old")), "config: snapshot old: config: session old: manifest schema v1 unsupported");
    // The manifest in outside/ is valid, so following the path out of sessions/ would give a
    // snapshot instead of an error. Reduced to "outside", the id names no session folder and the
    // read fails, while the message still shows the id as it was passed.
    EXPECT_TRUE(failure(app_core::sessions::session_snapshot(p.profile(), "../outside")).starts_with("config: snapshot ../outside: config: read manifest: "));
}

}  // namespace
