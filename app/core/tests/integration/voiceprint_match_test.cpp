// Stored voices over generated sessions: enrolment, automatic matching with the vault-merge, the
// rematch sweep, delete and rename with the re-seal, concurrent changes, the library helpers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/upsert_from_attendees.hpp"
#include "app_core/commands/voiceprints/enroll.hpp"
#include "app_core/commands/voiceprints/match.hpp"
#include "app_core/commands/voiceprints/store.hpp"
#include "app_core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/vault_fixture.hpp"
#include "support/voiceprint_models.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
namespace lc = app_core::commands::lifecycle;
namespace fs = std::filesystem;
using app_core_test::segment;
using app_core_test::speak;
using records::TrackKind;
using Ids = std::vector<std::optional<std::uint32_t>>;

// One stretch of speech: tone picks the generated voice and cluster is the id already on its
// segment. Keeping them apart lets a test give one voice several ids, or the same id to different
// voices in different sessions.
struct Turn {
    int tone;
    std::optional<std::uint32_t> cluster;
};

class Voices : public app_core_test::VaultFixture {
protected:
    // Creates the vault with PASS_A and leaves it unlocked, which the enrolment and matching calls
    // rely on. on_disk() uses the same passphrase to open the file again.
    void SetUp() override { ASSERT_TRUE(lc::init_vault(app, vault, app_core_test::PASS_A)); }

    // A session whose far side speaks the turns, 3 s each with 1 s between, already clustered.
    app_core_test::SessionWriter tone_session(const std::string& id, const std::vector<Turn>& turns, bool dedup = false) {
        app_core_test::SessionWriter s(app_core::paths::session_dir(profile(), id), id);
        // Each turn takes 4 s, which is 64000 samples at 16 kHz. Turn 2, for example, speaks from
        // 8000 to 11000 ms and is followed by a second of silence.
        std::vector<std::int16_t> system(turns.size() * 64000, 0);
        std::vector<records::Segment> segments;
        for (std::uint32_t i = 0; i < turns.size(); ++i) {
            speak(system, turns[i].tone, i * 4000, i * 4000 + 3000);
            segments.push_back(segment(i * 4000, i * 4000 + 3000, "turn " + std::to_string(i), turns[i].cluster));
        }
        s.add_chunk(1, 0, std::vector<std::int16_t>(16000, 0), system);
        s.track(1, TrackKind::system).segments = segments;
        s.write();
        // The second file has the same content, so a test can check that a change reaches both
        // transcripts.
        if (dedup) s.write("transcript.dedup.json");
        // The writer is handed back so that a test can edit its manifest and write again, or read
        // the files after a run.
        return s;
    }

    records::EnrollFromSpeakerRequest request(std::string session, std::uint32_t cluster, std::string name,
                                              std::optional<std::string> email = std::nullopt) {
        return {std::move(session), cluster, std::move(name), std::move(email)};
    }

    // Returns a copy of the list held in memory, so it can be inspected after with_keys has
    // returned. The result is dereferenced without a check, which makes an unlocked vault a
    // precondition.
    std::vector<records::Voiceprint> stored() {
        return *vault.with_keys([](app_core::state::DecryptedKeys& k) { return k.voiceprints; });
    }
    // The voiceprints as a fresh unlock of keys.vault.json sees them.
    std::vector<records::Voiceprint> on_disk() {
        // A separate state is unlocked so that the answer comes from the file and not from the
        // keys that vault already holds. Comparing this list with stored() shows whether a change
        // was sealed.
        app_core::state::VaultState fresh;
        EXPECT_TRUE(lc::unlock_vault(app, fresh, app_core_test::PASS_A));
        auto list = fresh.with_keys([](app_core::state::DecryptedKeys& k) { return k.voiceprints; });
        return list ? *list : std::vector<records::Voiceprint>{};
    }

    app_core_test::VoiceprintModels models;
};

// Goes from enrolment in one session to a label in another. The ids are swapped between the two
// sessions, so the name can only land on the right cluster by voice.
TEST_F(Voices, EnrolledSpeakerIsNamedInAnotherSession) {
    tone_session("s1", {{0, 0}, {1, 1}, {0, 0}, {1, 1}});
    // The spaces around the name and email are there to be trimmed; the label further down expects
    // both without them.
    auto enrolled = vp::enroll_from_speaker(app, vault, request("s1", 0, "  Ann  ", " ann@example.org "));
    ASSERT_TRUE(enrolled) << enrolled.error().message();
    EXPECT_EQ(enrolled->vector_dim, 256u);
    EXPECT_EQ(enrolled->samples_ms, 30000u);  // although only 6 s were there

    // The enrolled voice was cluster 0 in s1 and is cluster 1 here. Carrying the id over would
    // name the wrong speaker.
    auto s2 = tone_session("s2", {{1, 0}, {0, 1}, {1, 0}, {0, 1}});
    app_core_test::LogCapture log;
    auto n = vp::auto_match_session(app, vault, "s2");
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
    const auto m = s2.read_manifest();
    ASSERT_EQ(m.speaker_map.size(), 1u);
    const auto& label = m.speaker_map[0];
    EXPECT_EQ(label.cluster_id, 1u);
    EXPECT_EQ(label.display_name, "Ann");
    EXPECT_EQ(label.email, "ann@example.org");
    EXPECT_EQ(label.voiceprint_id, enrolled->voiceprint_id);
    ASSERT_TRUE(label.match_confidence);
    // Matching copies name, email and voiceprint id into the label but no contact. This voiceprint
    // came from an enrolment.
    EXPECT_FALSE(label.contact_id);
    EXPECT_EQ(log.matching(fmt::format("INFO app_core::commands::voiceprints voiceprint match: session s2 cluster 1 -> vp {} (cosine {:.3f})",
                                       enrolled->voiceprint_id, *label.match_confidence))
                  .size(),
              1u);
    // Matching again finds nothing new and adds the session once.
    EXPECT_EQ(*vp::auto_match_session(app, vault, "s2"), 0u);
    // Read from the file, this shows that matching seals the vault too: the session it matched is
    // added to the voiceprint after the one it was enrolled from.
    EXPECT_EQ(on_disk()[0].session_ids, (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(Voices, TwoClustersOfOneVoiceAreFoldedIntoTheLowerId) {
    tone_session("s1", {{0, 0}, {1, 1}, {0, 0}, {1, 1}});
    auto enrolled = vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann"));
    ASSERT_TRUE(enrolled);
    // One voice was split into clusters 5 and 3, with the higher id first. The result must follow
    // the lower id, not the order of appearance. The last argument adds the dedup transcript.
    auto s3 = tone_session("s3", {{0, 5}, {1, 1}, {0, 3}, {0, 5}}, true);
    app_core_test::LogCapture log;
    // Both clusters count as matches, because the count is taken per cluster matched and not per
    // speaker left after the fold.
    ASSERT_EQ(*vp::auto_match_session(app, vault, "s3"), 2u);
    // Turns 0 and 3 go from 5 to 3, turn 2 already had 3, and the other voice keeps 1. Both
    // transcripts must agree, or the manifest's single label would miss segments in one of them.
    for (const char* name : {"transcript.json", "transcript.dedup.json"})
        EXPECT_EQ(app_core_test::speakers_of(s3.read_transcript(name), 1, TrackKind::system), (Ids{3, 1, 3, 3})) << name;
    const auto m = s3.read_manifest();
    ASSERT_EQ(m.speaker_map.size(), 1u);
    EXPECT_EQ(m.speaker_map[0].cluster_id, 3u);
    const std::string prefix = "INFO app_core::commands::voiceprints vault-merge: ";
    EXPECT_TRUE(log.contains(prefix + "session s3 voiceprint_id=" + enrolled->voiceprint_id + " clusters [3, 5] -> 3"));
    // Two segments is the number that changed id. The turn already in cluster 3 is not counted.
    EXPECT_TRUE(log.contains(prefix + "transcript.dedup.json session=s3 merged 2 segment(s) into cluster 3"));
    EXPECT_TRUE(log.contains(prefix + "transcript.json session=s3 merged 2 segment(s) into cluster 3"));
    EXPECT_FALSE(fs::exists(s3.dir() / "transcript.json.tmp"));
}

// The fold works on labels already in the manifest, even for a voiceprint id that the vault does
// not hold. The repeated entry for cluster 3 must not make 3 a cluster to be merged into 3.
TEST_F(Voices, AClusterLabelledTwiceIsNotFoldedIntoItself) {
    tone_session("s1", {{0, 0}, {1, 1}});
    ASSERT_TRUE(vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann")));
    auto s2 = tone_session("s2", {{0, 3}, {0, 5}, {1, 7}});
    s2.manifest.speaker_map = {{3, "Ann", std::nullopt, "vp", std::nullopt, std::nullopt},
                               {3, "Ann", std::nullopt, "vp", std::nullopt, std::nullopt},
                               {5, "Ann", std::nullopt, "vp", std::nullopt, std::nullopt}};
    s2.write();
    app_core_test::LogCapture log;
    ASSERT_TRUE(vp::auto_match_session(app, vault, "s2"));  // cluster 7 is another voice
    // The list names 3 once although two labels carry it, so the ids are reduced to distinct ones
    // before the lowest becomes the target.
    EXPECT_TRUE(log.contains("INFO app_core::commands::voiceprints vault-merge: session s2 voiceprint_id=vp clusters [3, 5] -> 3"));
    const auto m = s2.read_manifest();
    // The label of cluster 5 is dropped with its cluster. Both entries for cluster 3 stay, as the
    // fold removes labels of merged clusters and not repeats.
    ASSERT_EQ(m.speaker_map.size(), 2u);
    EXPECT_EQ(m.speaker_map[0].cluster_id, 3u);
    EXPECT_EQ(m.speaker_map[1].cluster_id, 3u);
    EXPECT_EQ(app_core_test::speakers_of(s2.read_transcript(), 1, TrackKind::system), (Ids{3, 3, 7}));
}

TEST_F(Voices, ThresholdBoundaryAndTies) {
    tone_session("s1", {{0, 0}, {0, 0}});
    auto enrolled = vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann"));
    ASSERT_TRUE(enrolled);
    auto s2 = tone_session("s2", {{0, 0}, {0, 0}, {0, 0}});
    ASSERT_EQ(*vp::auto_match_session(app, vault, "s2"), 1u);
    // The score is measured first and then used as the threshold, so the test does not depend on a
    // fixed cosine value from the generated model.
    const float score = *s2.read_manifest().speaker_map[0].match_confidence;

    // The same turns give the same score each time. A new session id is needed for each try,
    // because a cluster that already has a label is not matched again.
    auto fresh = [&](const std::string& id) { return tone_session(id, {{0, 0}, {0, 0}, {0, 0}}); };
    {
        // Nine significant digits are enough to read a 32-bit float back unchanged, so the
        // threshold equals the score exactly. A match here means that the comparison includes the
        // boundary.
        app_core_test::ScopedEnv at{{"TAMSU_VOICEPRINT_THRESHOLD", fmt::format("{:.9g}", score)}};
        fresh("s3");
        EXPECT_EQ(*vp::auto_match_session(app, vault, "s3"), 1u);
        // nextafter gives the smallest float above the score, the tightest possible miss. This
        // object overrides the one before it, and leaving the block undoes both in reverse order.
        app_core_test::ScopedEnv above{{"TAMSU_VOICEPRINT_THRESHOLD", fmt::format("{:.9g}", std::nextafter(score, 2.0f))}};
        fresh("s4");
        EXPECT_EQ(*vp::auto_match_session(app, vault, "s4"), 0u);
    }
    // Another voice with the same embeddings, stored later, loses the tie; one of another length scores 0.
    ASSERT_TRUE(vault.with_keys([](app_core::state::DecryptedKeys& k) {
        auto twin = k.voiceprints[0];
        twin.id = "twin";
        twin.display_name = "Twin";
        // Seven values against the 256 of a real embedding. It is inserted at the front so that it
        // is compared first and must neither win nor stop the search.
        records::Voiceprint odd{"odd", "Odd", std::nullopt, std::vector<float>(7, 1.0f), {}, 0, {}, std::nullopt};
        k.voiceprints.insert(k.voiceprints.begin(), odd);
        k.voiceprints.push_back(twin);
    }));
    fresh("s5");
    ASSERT_EQ(*vp::auto_match_session(app, vault, "s5"), 1u);
    EXPECT_EQ(app_core_test::SessionWriter(app_core::paths::session_dir(profile(), "s5")).read_manifest().speaker_map[0].display_name,
              "Ann");
}

// Enrolment comes first because it needs the model that the next line takes away. From then on, a
// call that succeeds shows that the model was not needed.
TEST_F(Voices, NothingToMatchReadsNoModel) {
    tone_session("s1", {{0, 0}, {1, 1}});
    ASSERT_TRUE(vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann")));
    app_core_test::ScopedEnv no_model{{"TAMSU_VOICEPRINT_DIR", profile().string()}};
    auto labelled = tone_session("s2", {{0, 0}});
    // The label has an empty name and still counts: its presence for cluster 0 leaves nothing to
    // match, so the call returns 0 before loading a model.
    labelled.manifest.speaker_map = {{0, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    labelled.write();
    EXPECT_EQ(*vp::auto_match_session(app, vault, "s2"), 0u);
    tone_session("s3", {{0, 0}});
    EXPECT_TRUE(vp::auto_match_session(app, vault, "s3").error().message().starts_with("config: voiceprint model: "));
    // The model is still unavailable, so this message shows that the session is looked up before
    // the model. The locked-vault check below uses the same unknown session and shows that the
    // vault comes before both.
    EXPECT_EQ(vp::auto_match_session(app, vault, "nope").error().message(), "session not found: nope");
    lc::lock_vault(vault);
    EXPECT_EQ(vp::auto_match_session(app, vault, "nope").error().kind(), app_core::error::ErrorKind::VaultLocked);
}

TEST_F(Voices, TooLittleSpeechIsNotMatchedNorEnrolled) {
    app_core_test::SessionWriter s(app_core::paths::session_dir(profile(), "s1"), "s1");
    std::vector<std::int16_t> system(64000, 0);
    // The tone covers samples 1600 to 15999, which is 100 to 1000 ms and lines up with the segment
    // below. Those 14400 samples are the number quoted in the error.
    for (std::uint32_t i = 0; i < 16000; ++i)  // 0.9 s of steady tone
        if (i >= 1600 && i < 16000) system[i] = static_cast<std::int16_t>(6000 * std::sin(0.2 * i));
    s.add_chunk(1, 0, {}, system);
    s.track(1, TrackKind::system).segments = {segment(100, 1000, "short", 4)};
    s.write();
    EXPECT_EQ(vp::enroll_from_speaker(app, vault, request("s1", 4, " \t")).error().message(), "config: display name is required");
    EXPECT_FALSE(fs::exists(profile() / "contacts.json"));  // nothing touched before the name check
    EXPECT_EQ(vp::enroll_from_speaker(app, vault, request("s1", 4, "Ann")).error().message(),
              "config: cluster 4: not enough speech (14400 samples) to enroll");
    EXPECT_EQ(vp::enroll_from_speaker(app, vault, request("zz", 4, "Ann")).error().message(), "session not found: zz");
}

TEST_F(Voices, EnrolmentCreatesExtendsAndCapsVoices) {
    auto s1 = tone_session("s1", {{0, 0}, {1, 1}, {0, 0}});
    // An automatic label with a confidence of 0.7 is in place, so the test can see that enrolment
    // by hand replaces it as a whole.
    s1.manifest.speaker_map = {{0, "Matched", std::nullopt, "old", 0.7f, std::nullopt}};
    s1.write();
    auto first = vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann", "Ann@Example.org"));
    ASSERT_TRUE(first);
    auto contacts = app_core::file_cache::load_contacts(profile());
    ASSERT_EQ(contacts->contacts.size(), 1u);
    const std::string contact = contacts->contacts[0].id;
    // The confidence is empty after enrolment, since the name was given and not scored. The
    // contact id links the label to the one contact that the enrolment created.
    EXPECT_EQ(s1.read_manifest().speaker_map,
              (std::vector<records::SpeakerLabel>{{0, "Ann", "Ann@Example.org", first->voiceprint_id, std::nullopt, contact}}));

    // Older single embedding and a lower-case duplicate of the same person, then many enrolments.
    ASSERT_TRUE(vault.with_keys([&](app_core::state::DecryptedKeys& k) {
        // Puts the voiceprint into the older form with one embedding in vector beside the list in
        // vectors. The constant values make each embedding recognisable after the merge.
        k.voiceprints[0].vector = std::vector<float>(256, 0.5f);
        k.voiceprints.push_back({"dup", "ann", "ANN@example.ORG", {}, {std::vector<float>(256, 0.25f)}, 5, {"old-session"}, std::nullopt});
    }));
    auto second = vp::enroll_from_speaker(app, vault, request("s1", 0, "ANN", "ann@example.org"));
    ASSERT_TRUE(second);
    // The first voiceprint keeps its id and takes in the duplicate, so labels in sessions that
    // refer to it stay valid.
    EXPECT_EQ(second->voiceprint_id, first->voiceprint_id);
    auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].display_name, "ANN");
    EXPECT_EQ(list[0].email, "ann@example.org");
    // The single embedding has moved into the list, and its old place is emptied so that it does
    // not count twice.
    EXPECT_TRUE(list[0].vector.empty());
    ASSERT_EQ(list[0].vectors.size(), 4u);  // first, the older single one, the duplicate's, the new one
    EXPECT_EQ(list[0].vectors[1], std::vector<float>(256, 0.5f));
    EXPECT_EQ(list[0].vectors[2], std::vector<float>(256, 0.25f));
    // Session s1 appears once although it was enrolled from twice, followed by the session brought
    // in by the duplicate.
    EXPECT_EQ(list[0].session_ids, (std::vector<std::string>{"s1", "old-session"}));

    // These requests carry no email and still find the person, by name without regard to case. The
    // 4 embeddings grow to 18 and the cap keeps the newest 16.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann")));
    list = on_disk();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].vectors.size(), 16u);
    // 18 embeddings: the first enrolment's and the older single one aged out, oldest first.
    EXPECT_EQ(list[0].vectors[0], std::vector<float>(256, 0.25f));
    // A name without email is another person when it differs beyond letter case.
    auto other = vp::enroll_from_speaker(app, vault, request("s1", 1, "Bo"));
    ASSERT_TRUE(other);
    EXPECT_NE(other->voiceprint_id, first->voiceprint_id);
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(Voices, DeleteAndRenameReachTheFile) {
    ASSERT_TRUE(vault.with_keys([](app_core::state::DecryptedKeys& k) {
        // This changes the keys in memory alone. They reach the file with the first successful
        // rename below, which seals the whole list.
        k.voiceprints = {{"a", "Ann", "a@x", {}, {{1, 0}}, 1, {"s"}, "c"}, {"b", "Bo", std::nullopt, {}, {}, 2, {}, std::nullopt}};
    }));
    const auto before = vault_bytes();
    EXPECT_EQ(vp::delete_voiceprint(app, vault, "zz").error().message(), "config: no voiceprint zz");
    // A delete that finds nothing must leave the file byte for byte as it was. Sealing again would
    // be expected to change the bytes even for the same content.
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_EQ(vp::rename_voiceprint(app, vault, {"a", "   ", std::nullopt}).error().message(), "config: display name is required");
    EXPECT_EQ(vp::rename_voiceprint(app, vault, {"zz", "X", std::nullopt}).error().message(), "config: no voiceprint zz");
    // The name is trimmed, and an email of spaces alone becomes no email, which removes the a@x
    // stored before.
    ASSERT_TRUE(vp::rename_voiceprint(app, vault, {"a", " Anna ", "  "}));
    ASSERT_TRUE(vp::delete_voiceprint(app, vault, "b"));
    const auto list = on_disk();
    ASSERT_EQ(list.size(), 1u);
    // The whole record is compared, to show that a rename leaves embeddings, sessions and contact
    // as they were.
    EXPECT_EQ(list[0], (records::Voiceprint{"a", "Anna", std::nullopt, {}, {{1, 0}}, 1, {"s"}, "c"}));
    // Keys held without a passphrase: the change stays in memory, the file is not written.
    vault.clear_passphrase();
    const auto sealed = vault_bytes();
    // The error reports the failed seal, not an undone change: the entry is already gone from
    // memory, as the next line checks, while the file still holds it. A caller must not take this
    // error to mean that nothing happened.
    EXPECT_EQ(vp::delete_voiceprint(app, vault, "a").error().message(), "config: vault passphrase not available");
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(vault_bytes(), sealed);
}

TEST_F(Voices, ConcurrentChangesAllReachTheFile) {
    // Each change re-seals on its own; whichever re-seal comes last must carry every change.
    tone_session("s1", {{0, 0}, {1, 1}, {0, 2}, {1, 3}});
    tone_session("m1", {{0, 0}, {0, 0}});
    constexpr int RENAMES = 16;
    ASSERT_TRUE(vault.with_keys([](app_core::state::DecryptedKeys& k) {
        for (int i = 0; i < RENAMES; ++i) k.voiceprints.push_back({"r" + std::to_string(i), "R", std::nullopt, {}, {}, 0, {}, std::nullopt});
    }));
    std::vector<std::thread> threads;
    // The loop variable is captured by value because it changes while the threads run. The other
    // captures are references, which is valid since every thread is joined before they go out of
    // scope.
    for (std::uint32_t c = 0; c < 4; ++c)
        threads.emplace_back([&, c] { EXPECT_TRUE(vp::enroll_from_speaker(app, vault, request("s1", c, "Person " + std::to_string(c)))); });
    for (int i = 0; i < RENAMES; ++i)
        threads.emplace_back([&, i] { EXPECT_TRUE(vp::rename_voiceprint(app, vault, {"r" + std::to_string(i), "Renamed " + std::to_string(i), std::nullopt})); });
    // Whether this finds a match depends on which enrolments finished first, so the test checks
    // that it succeeds and ignores the count.
    threads.emplace_back([&] { EXPECT_TRUE(vp::auto_match_session(app, vault, "m1")); });
    for (auto& t : threads) t.join();
    const auto held = stored();
    // Compared after the joins, when no change is under way. A seal that wrote an older copy of
    // the list last would leave the file behind the memory.
    EXPECT_EQ(on_disk(), held);
    std::set<std::string> names;
    for (const auto& v : held) names.insert(v.display_name);
    // Four enrolled people and 16 renamed entries give 20 distinct names. A lost rename would
    // leave an "R", which the next line looks for.
    EXPECT_EQ(names.size(), 4u + RENAMES);
    EXPECT_EQ(names.count("R"), 0u);
}

// A sweep covers the sessions it can list and goes on past those that fail. The folders set up
// here separate what is scanned from what is matched.
TEST_F(Voices, SweepCountsTextNamedFoldersAndRerendersMatches) {
    tone_session("s1", {{0, 0}, {1, 1}});
    ASSERT_TRUE(vp::enroll_from_speaker(app, vault, request("s1", 0, "Ann")));
    auto s2 = tone_session("s2", {{0, 4}, {1, 5}});
    tone_session("s3", {{1, 0}});
    // The hidden folder does have a manifest, so its name is the reason it is left out. The other
    // extra folder is left out for lacking one.
    fs::create_directories(profile() / "sessions" / ".hidden");
    syncsafe::write_atomic(profile() / "sessions" / ".hidden" / "manifest.json", "{}");
    fs::create_directories(profile() / "sessions" / "no-manifest");
    app_core_test::LogCapture log;
    // Three sessions are scanned and one cluster matches: cluster 4 of s2. In s1 the enrolled
    // cluster already has its label, and the remaining clusters are the other voice.
    EXPECT_EQ(vp::rematch_all_sessions(app, vault), (vp::RematchResult{3, 1}));
    EXPECT_TRUE(log.contains("INFO app_core::commands::voiceprints rematch sweep: scanned 3 session(s), matched 1 cluster(s)"));
    EXPECT_NE(testing_support::read_file(s2.dir() / "transcript.md").find("Ann"), std::string::npos);
    // A session without a match is not rendered, so the sweep does not create files in folders
    // where nothing changed.
    EXPECT_FALSE(fs::exists(profile() / "sessions/s3/transcript.md"));
    lc::lock_vault(vault);
    // With the vault locked each session fails with a warning but still counts as scanned. The
    // sweep returns a result and not an error.
    EXPECT_EQ(vp::rematch_all_sessions(app, vault), (vp::RematchResult{3, 0}));
    EXPECT_TRUE(log.contains("WARN app_core::commands::voiceprints rematch sweep: session s1: " +
                             app_core::error::AppError::vault_locked().message()));
}

TEST(ListSessionDirs, OnlyRealFoldersWithAManifest) {
    testing_support::TempDir dir;
    // A sessions folder that does not exist yet gives an empty list, so a new profile needs no
    // special case in the callers.
    EXPECT_TRUE(app_core::sessions::list_session_dirs(dir.path() / "sessions")->empty());
    const auto sessions = dir.path() / "sessions";
    for (const char* name : {"a", ".b", "c", "d", "e"}) fs::create_directories(sessions / name);
    for (const char* name : {"a", ".b"}) ASSERT_TRUE(syncsafe::write_atomic(sessions / name / "manifest.json", "{}"));
    fs::create_directories(sessions / "c" / "manifest.json");  // a folder is no manifest
    // The link leads to a folder with a proper manifest. Following it would list session a twice
    // under two names.
    fs::create_directory_symlink(sessions / "a", sessions / "link");
    ASSERT_TRUE(syncsafe::write_atomic(sessions / "file", "x"));
    auto list = app_core::sessions::list_session_dirs(sessions);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<fs::path>{sessions / "a"}));
}

TEST(UpsertFromAttendees, FindsByEmailThenNameAndAlwaysSaves) {
    testing_support::TempDir dir;
    namespace ct = app_core::sessions;
    auto ann = ct::upsert_from_attendees(dir.path(), " Ann ", std::nullopt);
    ASSERT_TRUE(ann);
    // The name matches without regard to case, and the email given here is stored on the contact
    // found. The next call depends on that, since it searches by this email.
    EXPECT_EQ(*ct::upsert_from_attendees(dir.path(), "ANN", std::string("ann@x")), *ann);
    auto bo = ct::upsert_from_attendees(dir.path(), "Bo", std::string("ANN@X"));
    EXPECT_EQ(*bo, *ann);  // the email wins over the name
    const auto file = app_core::file_cache::load_contacts(dir.path());
    ASSERT_EQ(file->contacts.size(), 1u);
    // The stored name stays as first given: neither the "ANN" nor the "Bo" of the later calls
    // replaces it. The email is likewise kept once, in its first spelling.
    EXPECT_EQ(file->contacts[0].display_name, "Ann");
    EXPECT_EQ(file->contacts[0].emails, (std::vector<std::string>{"ann@x"}));
}

}  // namespace
