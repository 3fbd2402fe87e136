// A session's speakers as the library lists, adds, labels and removes them, over session folders
// with generated two-voice audio, and the manifest edits of one session from many threads at once.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cerrno>
#include <thread>

#include "app_core/sessions/session_meta.hpp"
#include "app_core/sessions/session_speakers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/speaker_samples.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"
#include "support/session_fixture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

using app_core_test::bytes_of;
using app_core_test::error_of;
using app_core_test::identity;

namespace fs = std::filesystem;
namespace session = app_core::commands::voiceprints;
namespace sessions = app_core::sessions;
using app_core_test::segment;
using records::TrackKind;

// Sets up the session folder "s1" through SessionWriter, calls the library's speaker functions on
// it and reads the files back. Tests change `s.manifest` and the tracks in memory, and nothing
// reaches the disk until s.write() is called. The library in turn changes just the files, so
// results are read with read_manifest() or read_transcript() while `s.manifest` still shows the
// earlier state. The label made here has an id and a name alone, which is also how a label set by
// hand without an email is expected to look.
records::SpeakerLabel label(std::uint32_t id, std::string name) { return {id, std::move(name), std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }

class Speakers : public ::testing::Test {
protected:
    // Relies on `profile` being declared before `s`: members are initialized in that order, and
    // the path is needed here.
    Speakers() : s(app_core::paths::session_dir(profile.path(), "s1")) {}
    fs::path dir() const { return s.dir(); }
    // Gives the rows as JSON or the error's text as one string, so a test can compare either
    // outcome directly.
    std::string listed() {
        auto rows = sessions::list_session_speakers(profile.path(), "s1");
        if (!rows) return rows.error().message();
        return jsonrec::write_compact(*rows).value_or("<unwritable>");
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto rows = sessions::list_session_speakers(profile.path(), "s1");
        EXPECT_TRUE(rows) << error_of(rows);
        for (const auto& r : rows.value_or(std::vector<sessions::SessionSpeaker>{})) out.push_back(r.display_name);
        return out;
    }
    // The generated two-voice session with its sides; the cleaned transcript holds the same segments.
    void two_voices() {
        app_core_test::fill_two_voices(s);
        // Cluster 7 of the generated session gets no side on purpose; the listing is expected to
        // fall back to "remote" for it.
        s.manifest.cluster_sides = {{0, records::Side::remote}, {1, records::Side::room}};
        s.write();
        s.write("transcript.dedup.json");
    }

    testing_support::TempDir profile;
    app_core_test::SessionWriter s;
};

TEST_F(Speakers, RowsOfTheList) {
    auto& segs = s.track(1, TrackKind::system).segments;
    // The times add up per cluster. Cluster 2 gets 500 + 1000 = 1500 ms: the blank segment counts
    // as speech but not as sample text. Cluster 9 ends before it starts and gives 0. Cluster 7
    // already has the largest 32-bit value, and the 10 ms that follow must not wrap it round.
    segs = {segment(0, 1000, "  hello there  ", 5), segment(1000, 1500, " \n ", 2), segment(1500, 2500, "second", 2),
            segment(3000, 2000, "backwards", 9), segment(0, 4294967295u, std::string(130, 'x'), 7),
            segment(0, 10, "more", 7), segment(4000, 5000, "again", 5)};
    auto labelled = label(5, "Old");
    // The map names 20000 before 15000, yet the rows are expected in ascending id order for
    // clusters that have a label but no segment.
    s.manifest.speaker_map = {labelled, label(20000, "Zed"), label(15000, "Fay")};
    labelled.display_name = "Ann";  // a later label of the cluster wins
    labelled.email = "ann@x.test";
    labelled.voiceprint_id = "vp1";
    labelled.match_confidence = 0.5f;
    s.manifest.speaker_map.push_back(labelled);
    // Cluster 9 has two sides and the first one, room, is kept. This is the reverse of the labels,
    // where the later entry wins.
    s.manifest.cluster_sides = {{9, records::Side::room}, {9, records::Side::remote}, {20000, records::Side::room}};
    s.write();
    // Rows follow the first appearance in the transcript, then the clusters known from labels
    // alone. The default letter comes from the row's position, named rows included: "Ann" uses up
    // A, so the next cluster is "Person B". Sample text is trimmed and cut at 120 of its 130
    // characters.
    EXPECT_EQ(listed(),
              R"([{"cluster_id":5,"display_name":"Ann","email":"ann@x.test","voiceprint_id":"vp1","match_confidence":0.5,)"
              R"("is_user_labeled":true,"sample_text":"hello there","speech_ms":2000,"side":"remote"},)"
              R"({"cluster_id":2,"display_name":"Person B","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":"second","speech_ms":1500,"side":"remote"},)"
              R"({"cluster_id":9,"display_name":"Person C","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":"backwards","speech_ms":0,"side":"room"},)"
              R"({"cluster_id":7,"display_name":"Person D","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":")" + std::string(120, 'x') + R"(","speech_ms":4294967295,"side":"remote"},)"
              R"({"cluster_id":15000,"display_name":"Fay","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":true,"sample_text":null,"speech_ms":0,"side":"remote"},)"
              R"({"cluster_id":20000,"display_name":"Zed","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":true,"sample_text":null,"speech_ms":0,"side":"room"}])");
    // transcript.md counts only the unnamed clusters for its own default names.
    ASSERT_TRUE(sessions::rerender_transcript(app_core::state::AppState(profile.path()), "s1"));
    EXPECT_EQ(bytes_of(dir() / "transcript.md"), app_core_test::rendered(dir()));
}

TEST_F(Speakers, TheTwentySixthClusterAndAllAfterItAreZ) {
    auto& segs = s.track(1, TrackKind::system).segments;
    // Thirty clusters, 100 to 129, each with one segment, so their order of appearance is also
    // their numeric order.
    for (std::uint32_t i = 0; i < 30; ++i) segs.push_back(segment(i * 10, i * 10 + 5, "w", 100 + i));
    s.write();
    std::vector<std::string> expected;
    for (char c = 'A'; c <= 'Y'; ++c) expected.push_back(std::string("Person ") + c);
    // A to Y name the first 25 clusters. The 26th gets Z in its own right and the four after it
    // share the letter, which makes five.
    expected.insert(expected.end(), 5, "Person Z");
    EXPECT_EQ(names(), expected);
}

TEST_F(Speakers, NoTranscriptNoSpeakers) {
    s.manifest.speaker_map = {label(1, "Ann")};
    // The label is on disk, so the empty list below comes from the missing transcript and not from
    // a lack of labels.
    s.write();
    fs::remove(dir() / "transcript.json");
    EXPECT_EQ(listed(), "[]");
    // An unknown session is an error, unlike a known one without a transcript, which gives an
    // empty list.
    EXPECT_EQ(error_of(sessions::list_session_speakers(profile.path(), "zz")), "session not found: zz");
}

TEST_F(Speakers, AddedIdsStartAt10000AboveEveryIdInUse) {
    struct Case {
        std::vector<std::uint32_t> labels, segments, dedup_segments;
        std::uint32_t expected;
    };
    // The new id is one above the highest in use, but at least 10000: labels {3} with segments {1,
    // 2} give 10000, while 12345 gives 12346 whether it stands in a label or in a segment. The
    // last case has its highest id just in the cleaned transcript, so that file has to be read
    // too.
    const std::vector<Case> cases = {
        {{3}, {1, 2}, {}, 10000},
        {{}, {12345}, {}, 12346},
        {{12345}, {}, {}, 12346},
        {{}, {2}, {20000}, 20001},
    };
    for (const auto& c : cases) {
        // A fresh profile per case, so that ids from an earlier case can't raise the next one.
        testing_support::TempDir p;
        app_core_test::SessionWriter w(app_core::paths::session_dir(p.path(), "s1"));
        for (auto id : c.labels) w.manifest.speaker_map.push_back(label(id, "L"));
        for (auto id : c.segments) w.track(1, TrackKind::system).segments.push_back(segment(0, 10, "w", id));
        w.write();
        if (!c.dedup_segments.empty()) {
            // The raw transcript is already on disk. Clearing the chunks in memory makes the
            // cleaned file hold its own ids alone.
            w.transcript.chunks.clear();
            for (auto id : c.dedup_segments) w.track(1, TrackKind::mic).segments.push_back(segment(0, 10, "w", id));
            w.write("transcript.dedup.json");
        }
        // The name is trimmed, an empty email is kept as an empty string instead of unset, and the
        // voiceprint id is stored although this profile has no such voiceprint.
        auto id = sessions::add_session_speaker(p.path(), "s1", "  Ann  ", "", "vp-unchecked");
        ASSERT_TRUE(id) << error_of(id);
        EXPECT_EQ(*id, c.expected);
        const auto labels = w.read_manifest().speaker_map;
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back(), (records::SpeakerLabel{c.expected, "Ann", "", "vp-unchecked", std::nullopt, std::nullopt}));
    }
}

TEST_F(Speakers, AddRefusesWithoutWriting) {
    // This is the largest 32-bit id, so the next one would wrap to 0 and the call has to refuse.
    s.track(1, TrackKind::system).segments = {segment(0, 10, "w", 4294967295u)};
    s.write();
    const fs::path manifest = dir() / "manifest.json";
    // Equal bytes alone would not show a rewrite with the same content, so the file's identity is
    // compared as well.
    const std::string before = bytes_of(manifest), id = identity(manifest);
    EXPECT_EQ(error_of(sessions::add_session_speaker(profile.path(), "s1", "Ann", std::nullopt, std::nullopt)), "config: no free speaker id");
    // The ids are still used up here, yet the error is about the name: the name is checked before
    // an id is looked for.
    EXPECT_EQ(error_of(sessions::add_session_speaker(profile.path(), "s1", " \t ", std::nullopt, std::nullopt)),
              "config: display_name is required");
    EXPECT_EQ(bytes_of(manifest), before);
    EXPECT_EQ(identity(manifest), id);
}

TEST_F(Speakers, LabellingReplacesEveryLabelOfTheCluster) {
    records::SpeakerLabel matched{3, "Auto", "a@x.test", "vp1", 0.9f, "c1"};
    // Cluster 3 has two identical labels around another one, so replacing just the first match
    // would leave a stale label behind.
    s.manifest.speaker_map = {matched, label(4, "Keep"), matched};
    s.write();
    ASSERT_TRUE(sessions::set_session_speaker_label(profile.path(), "s1", 3, "  Cy ", "   "));
    // The new label goes to the end, and the old voiceprint, confidence and contact are gone. The
    // blank email is stored as none.
    EXPECT_EQ(s.read_manifest().speaker_map, (std::vector<records::SpeakerLabel>{label(4, "Keep"), label(3, "Cy")}));
    ASSERT_TRUE(sessions::set_session_speaker_label(profile.path(), "s1", 3, "Cy", " cy@x.test "));
    EXPECT_EQ(s.read_manifest().speaker_map.back().email, "cy@x.test");
    // A blank name is no error here: it removes the cluster's label.
    ASSERT_TRUE(sessions::set_session_speaker_label(profile.path(), "s1", 3, " ", std::nullopt));
    EXPECT_EQ(s.read_manifest().speaker_map, std::vector<records::SpeakerLabel>{label(4, "Keep")});
}

TEST_F(Speakers, RealSessionListLabelRerenderAndSamples) {
    two_voices();
    EXPECT_EQ(listed(),
              R"([{"cluster_id":0,"display_name":"Person A","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":"one","speech_ms":6000,"side":"remote"},)"
              R"({"cluster_id":1,"display_name":"Person B","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":"two","speech_ms":6000,"side":"room"},)"
              R"({"cluster_id":7,"display_name":"Person C","email":null,"voiceprint_id":null,"match_confidence":null,)"
              R"("is_user_labeled":false,"sample_text":"hush","speech_ms":3000,"side":"remote"}])");
    app_core::state::AppState app(profile.path());
    ASSERT_TRUE(sessions::set_session_speaker_label(profile.path(), "s1", 1, "Dana", std::nullopt));
    ASSERT_TRUE(sessions::rerender_transcript(app, "s1"));
    const std::string md = bytes_of(dir() / "transcript.md");
    EXPECT_NE(md.find("Dana"), std::string::npos) << md;
    // The whole file is compared with a fresh rendering of the folder, so a new name next to
    // otherwise outdated text would fail.
    EXPECT_EQ(md, app_core_test::rendered(dir()));

    auto wav = session::speaker_sample_audio(app, "s1", 1);
    ASSERT_TRUE(wav) << error_of(wav);
    // Cluster 1 speaks for 6000 ms, more than the budget, so the size is exactly the cap: 5 *
    // 16000 = 80000 samples of two bytes behind a 44-byte header, 160044 bytes in all.
    ASSERT_EQ(wav->size(), 44u + 2 * 80000u);  // the 5 s budget of 16 kHz mono PCM
    // error_of gives "<ok>" for a result that holds a value, which the next line reads.
    EXPECT_EQ(error_of(session::speaker_sample_text(app, "s1", 1)), "<ok>");
    EXPECT_EQ(*session::speaker_sample_text(app, "s1", 1), "two four\u2026");
}

TEST_F(Speakers, SamplesOfASessionWithoutTranscript) {
    two_voices();
    // The sound files stay in place, so the failure comes from the missing transcripts alone. It
    // has to surface as an error and not as an empty sample.
    fs::remove(dir() / "transcript.json");
    fs::remove(dir() / "transcript.dedup.json");
    app_core::state::AppState app(profile.path());
    EXPECT_TRUE(error_of(session::speaker_sample_audio(app, "s1", 0)).starts_with("io: ")) << error_of(session::speaker_sample_audio(app, "s1", 0));
    EXPECT_TRUE(error_of(session::speaker_sample_text(app, "s1", 0)).starts_with("io: ")) << error_of(session::speaker_sample_text(app, "s1", 0));
}

TEST_F(Speakers, RemoveClearsBothTranscriptsAndKeepsTheSide) {
    two_voices();
    s.manifest.speaker_map = {label(0, "Ann"), label(1, "Bo")};
    s.write();
    s.write("transcript.dedup.json");
    ASSERT_TRUE(sessions::remove_speaker_cluster(profile.path(), "s1", 0));
    const auto m = s.read_manifest();
    EXPECT_EQ(m.speaker_map, std::vector<records::SpeakerLabel>{label(1, "Bo")});
    // `s.manifest` still holds what was written before the removal, so it serves as the expected
    // value.
    EXPECT_EQ(m.cluster_sides, s.manifest.cluster_sides);
    using Ids = std::vector<std::optional<std::uint32_t>>;
    // Removing cluster 0 clears the speaker of its two segments but drops no segment: all five
    // keep their places, and clusters 1 and 7 are left alone.
    for (const char* name : {"transcript.json", "transcript.dedup.json"})
        EXPECT_EQ(app_core_test::speakers_of(s.read_transcript(name), 1, TrackKind::system),
                  (Ids{std::nullopt, 1u, std::nullopt, 1u, 7u}))
            << name;
}

TEST_F(Speakers, RemovingAnUnknownClusterTouchesNothing) {
    two_voices();
    std::vector<std::string> before;
    // Identities instead of contents, because a needless rewrite would leave the same bytes.
    for (const char* name : {"manifest.json", "transcript.json", "transcript.dedup.json"}) before.push_back(identity(dir() / name));
    // Removing a cluster that doesn't exist succeeds, so the caller need not check for it first.
    ASSERT_TRUE(sessions::remove_speaker_cluster(profile.path(), "s1", 42));
    std::vector<std::string> after;
    for (const char* name : {"manifest.json", "transcript.json", "transcript.dedup.json"}) after.push_back(identity(dir() / name));
    EXPECT_EQ(after, before);
}

TEST_F(Speakers, ACutTranscriptIsReportedAndKeptAsItIs) {
    two_voices();
    s.manifest.speaker_map = {label(0, "Ann")};
    s.write();
    const fs::path dedup = dir() / "transcript.dedup.json";
    const std::string whole = bytes_of(dedup), half = whole.substr(0, whole.size() / 2);
    ASSERT_TRUE(syncsafe::write_atomic(dedup, half));
    // The raw transcript is still whole, yet the listing fails: a cleaned transcript that exists
    // is the one read, and a broken one is not passed over in silence.
    const auto list = listed();
    EXPECT_TRUE(list.starts_with("config: parse transcript: ") && list.find(" at line ") != std::string::npos &&
                list.find(" column ") != std::string::npos)
        << list;
    // The removal reports the file's path, unlike the listing, whose text has just the position in
    // the file.
    const auto removed = error_of(sessions::remove_speaker_cluster(profile.path(), "s1", 0));
    EXPECT_TRUE(removed.starts_with("config: parse " + dedup.string() + ": ")) << removed;
    EXPECT_TRUE(s.read_manifest().speaker_map.empty());  // the label went first
    // The cut file is not overwritten, so what is left of its content can still be recovered.
    EXPECT_EQ(bytes_of(dedup), half);
}

TEST_F(Speakers, AFailedTranscriptWriteLeavesTheFileAsItWas) {
    two_voices();
    const fs::path raw = dir() / "transcript.json";
    const std::string before = bytes_of(raw);
    {
        syncsafe::seam::Scoped full_disk([&](syncsafe::seam::Step step, const fs::path& p) {
            // Matches the target and temporary files named after it. "transcript.dedup.json"
            // doesn't begin with "transcript.json.", so writes to it go through.
            const bool into_raw = p == raw || p.filename().string().starts_with("transcript.json.");
            // The hook answers with an errno value to make a step fail, or 0 to let it run.
            return into_raw && (step == syncsafe::seam::Step::Write || step == syncsafe::seam::Step::Rename) ? ENOSPC : 0;
        });
        const auto r = error_of(sessions::remove_speaker_cluster(profile.path(), "s1", 1));
        EXPECT_TRUE(r.starts_with("io: write " + raw.string() + ": ")) << r;
    }
    EXPECT_EQ(bytes_of(raw), before);

    // A disk that fills up during the write itself: the seam fails a step before any byte is written,
    // so a file-size limit stands in for the full disk (a write in place would leave the file cut).
    struct Limit {
        Limit() {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write fails with EFBIG and the code under test sees an ordinary
            // error.
            previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Just the soft limit is lowered. An unprivileged process can't raise its hard limit
            // again, so changing that would stop the destructor from restoring the old value.
            small.rlim_cur = 64;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        // The limit is restored before the signal handler, so there is no moment with the small
        // limit and the default, fatal reaction.
        ~Limit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        }
        rlimit saved{};
        void (*previous)(int) = nullptr;
    };
    {
        // The limit holds for the whole process, test output files included, so the scope covers
        // just the one call and its check.
        Limit full_disk;
        const auto r = error_of(sessions::remove_speaker_cluster(profile.path(), "s1", 1));
        EXPECT_TRUE(r.starts_with("io: write " + raw.string() + ": ")) << r;
    }
    EXPECT_EQ(bytes_of(raw), before);
}

// Speaker labels, the title, the attendees and the notes of one session edited from eight threads while
// a finalize-style writer updates speaker_map through the manifest store: no change is lost.
TEST_F(Speakers, ConcurrentEditsOfOneSessionAllLand) {
    two_voices();
    constexpr int ROUNDS = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // `t` is captured by value because the loop changes it while threads start. The rest
            // is captured by reference, which holds because the threads are joined before the test
            // returns.
            for (int r = 0; r < ROUNDS; ++r) {
                if (t < 5) {
                    // Threads 0 to 4 each own one cluster, 200 to 204, and write the same label
                    // each round, so one label apiece has to remain.
                    EXPECT_TRUE(sessions::set_session_speaker_label(profile.path(), "s1", 200 + t, "T" + std::to_string(t), std::nullopt));
                } else if (t == 5) {
                    // The empty fields mean "leave as it is". The title and attendee updates run
                    // side by side, and neither may reset what the other has set.
                    auto u = records::SessionMetaUpdate{"s1", "Title " + std::to_string(r), {}, {}, {}};
                    EXPECT_TRUE(sessions::update_meta(profile.path(), u));
                } else if (t == 6) {
                    auto u = records::SessionMetaUpdate{"s1", {}, {}, std::vector<records::Attendee>{{"Eve", records::AttendeeRole::other}}, {}};
                    EXPECT_TRUE(sessions::update_meta(profile.path(), u));
                } else {
                    EXPECT_TRUE(sessions::save_notes(profile.path(), "s1", "notes " + std::to_string(r)));
                }
            }
        });
    // Goes through records::update_manifest and not the session functions, so the test also covers
    // these two ways of writing the same file against each other. Each round adds its own id, 300
    // to 309, so a lost update shows up as a missing label.
    std::thread finalize([&] {
        for (int r = 0; r < ROUNDS; ++r)
            EXPECT_TRUE(records::update_manifest(dir(), [&](records::SessionManifest& m) { m.speaker_map.push_back(label(300 + r, "F")); }));
    });
    for (auto& t : threads) t.join();
    finalize.join();
    // Read after both joins, when no writer is left.
    const auto m = s.read_manifest();
    for (int t = 0; t < 5; ++t)
        EXPECT_NE(std::ranges::find(m.speaker_map, label(200 + t, "T" + std::to_string(t))), m.speaker_map.end()) << t;
    for (int r = 0; r < ROUNDS; ++r) EXPECT_NE(std::ranges::find(m.speaker_map, label(300 + r, "F")), m.speaker_map.end()) << r;
    // One thread alone writes titles, in rising order, so the last one has to be "Title 9".
    EXPECT_EQ(m.title, "Title " + std::to_string(ROUNDS - 1));
    EXPECT_EQ(m.attendees, (std::vector<records::Attendee>{{"Eve", records::AttendeeRole::other}}));
    // The manifest stores just the path of the notes, so this checks that the link survived the
    // other writers and says nothing about the text in the file.
    EXPECT_EQ(m.notes_md_relative, jsonrec::Path("notes.md"));
}

}  // namespace
