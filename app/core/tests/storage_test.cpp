/*
 * Checks how much disk space session audio takes, which sessions may lose their chunk recordings,
 * and what a bulk delete removes, reports and leaves. Tests that need sessions write real folders
 * into a temporary profile from a spec whose defaults describe a finished, archived session, so a
 * case states only what differs. Results are then compared with the files on disk, and progress
 * events are read from a sink attached to the bus before the test body runs. Heartbeat ages are
 * measured from the real clock, so cases near the limit need some slack.
 */
#include <gtest/gtest.h>

#include "records/manifest.hpp"
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "app_core/commands/library/storage.hpp"
#include "support/recording_sink.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace storage = app_core::commands::library;
using app_core_test::RecordingSink;

namespace {

std::string manifest_text(std::optional<int64_t> finalized_at, bool interrupted) {
    records::SessionManifest m;
    m.session_id = "s";
    m.finalized_at_unix_seconds = finalized_at;
    m.interrupted = interrupted;
    return *m.to_json_pretty();
}

// The views below point into these strings. Within one source file globals are initialized in
// order of definition, so the strings must stay above their views.
const std::string kFinalizedText = manifest_text(1700000000, false);
const std::string kOpenText = manifest_text(std::nullopt, false);
const std::string kInterruptedText = manifest_text(1700000000, true);
const std::string_view kFinalized = kFinalizedText;
const std::string_view kOpen = kOpenText;

// A heartbeat as the recorder writes it, `age` seconds ago.
std::string beat(std::int64_t age) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return "4242\n" + std::to_string(now.count() - age) + "\n";
}
// Computed once at program start, so it grows older while the tests run; 5 seconds leaves a wide
// margin below the 900 second limit.
const std::string kLiveBeat = beat(5);

// One session folder under <profile>/sessions with what a test asks for.
struct SessionSpec {
    // Cases fill these members by position, so reordering them changes the meaning of the tables
    // below. An empty optional means the file is not written, while an empty string writes an
    // empty file.
    std::string name;
    std::optional<std::string_view> manifest = kFinalized;
    std::optional<std::string> opus = "OggS-archive";
    bool transcript = true;
    std::optional<std::string> heartbeat = std::nullopt;
    std::optional<std::string_view> status = R"({"stage":"done","progress":1.0,"updated_at_unix":1700000000})";
};

class Storage : public ::testing::Test {
protected:
    // Must be declared before profile, whose initializer reads its path.
    testing_support::TempDir tmp;
    fs::path profile = tmp.path();
    app_core::events::EventBus bus;
    // Shared, so the test keeps hold of the sink it hands to the bus and can read the payloads
    // afterwards.
    std::shared_ptr<RecordingSink> pages = std::make_shared<RecordingSink>();

    void SetUp() override { bus.set_page_sink(pages); }

    fs::path session(const std::string& name) const { return profile / "sessions" / name; }

    // Two chunks: 100 + 50 + 30 bytes of WAV, plus files that are not chunk audio.
    fs::path add(const SessionSpec& s) {
        const std::string base = "sessions/" + s.name + "/";
        tmp.write(base + "chunks/0001/mic.wav", std::string(100, 'm'));
        tmp.write(base + "chunks/0001/system.wav", std::string(50, 's'));
        // Deeper than the other recordings, so a search of only the chunk folders themselves would
        // miss its 30 bytes.
        tmp.write(base + "chunks/0002/nested/mic_dn.wav", std::string(30, 'd'));
        // Neither this nor the next file is counted: the extension match is case-sensitive, and a
        // name that is only ".wav" has no extension for std::filesystem. At 1000 bytes each, a
        // wrong match would show plainly in the total.
        tmp.write(base + "chunks/0002/mic.WAV", std::string(1000, 'u'));
        tmp.write(base + "chunks/0002/.wav", std::string(1000, 'h'));
        tmp.write(base + "chunks/0002/transcript.json", "{}");
        if (s.manifest) tmp.write(base + "manifest.json", *s.manifest);
        if (s.opus) tmp.write(base + "meeting.opus", *s.opus);
        if (s.transcript) tmp.write(base + "transcript.json", R"({"schema_version":1})");
        if (s.heartbeat) tmp.write(base + "heartbeat", *s.heartbeat);
        if (s.status) tmp.write(base + "finalize.status.json", *s.status);
        return session(s.name);
    }
};

// What add() writes as countable audio for one session; totals below are multiples of it.
constexpr std::uint64_t kWav = 180;

TEST_F(Storage, ChunkAudioIsEveryLowerCaseWavUnderChunksWithoutFollowingLinks) {
    const auto dir = add({"a"});
    fs::create_directories(tmp / "elsewhere");
    tmp.write("elsewhere/big.wav", std::string(5000, 'x'));
    // One link replaces a whole chunk folder and the other a single file. Following either would
    // add 5000 bytes to the expected 180.
    fs::create_directory_symlink(tmp / "elsewhere", dir / "chunks/0003");
    fs::create_symlink(tmp / "elsewhere/big.wav", dir / "chunks/0001/link.wav");
    const auto sizes = storage::audio_sizes(dir);
    EXPECT_EQ(sizes.wav_bytes, kWav);
    // The length of the default archive text, "OggS-archive".
    EXPECT_EQ(sizes.opus_bytes, 12u);
    // A missing folder measures as zero instead of failing.
    EXPECT_EQ(storage::audio_sizes(tmp / "nowhere").wav_bytes, 0u);
}

TEST_F(Storage, OnlyFinishedArchivedSessionsAreDeletable) {
    struct Case {
        SessionSpec spec;
        bool deletable;
    };
    // A session passes with a finalized, uninterrupted manifest, a non-empty archive, no live
    // heartbeat and no unfinished stage. Absent and damaged files differ: a missing status file
    // does not block deletion but a damaged one does, whereas an unreadable heartbeat is treated
    // as no recorder at all.
    const Case cases[] = {
        {{"finalized_with_archive"}, true},
        {{"finalized_without_status_file", kFinalized, "OggS", true, std::nullopt, std::nullopt}, true},
        {{"finalized_without_transcript", kFinalized, "OggS", false}, true},
        {{"finalized_without_archive", kFinalized, std::nullopt}, false},
        {{"empty_archive", kFinalized, ""}, false},
        {{"transcribed_not_finalized", kOpen}, false},
        {{"unreadable_manifest", "not json"}, false},
        {{"manifest_wrong_type", R"({"finalized_at_unix_seconds":"yesterday"})"}, false},
        {{"missing_manifest", std::nullopt}, false},
        {{"interrupted", kInterruptedText}, false},
        {{"recording", kOpen, std::nullopt, false, kLiveBeat, std::nullopt}, false},
        {{"recording_again", kFinalized, "OggS", true, kLiveBeat}, false},
        // A minute inside the limit: a loaded machine may take seconds between writing and reading it.
        {{"heartbeat_still_live", kFinalized, "OggS", true, beat(840)}, false},
        {{"heartbeat_of_a_dead_process", kFinalized, "OggS", true, beat(900)}, true},
        {{"heartbeat_from_long_ago", kFinalized, "OggS", true, "4242\n1700000000\n"}, true},
        {{"heartbeat_unreadable", kFinalized, "OggS", true, "not a heartbeat"}, true},
        {{"finalizing", kFinalized, "OggS", true, std::nullopt, R"({"stage":"compressing","progress":0.92,"updated_at_unix":1})"}, false},
        // Naming the speakers plays and enrols their voices from the chunk audio.
        {{"awaiting_labels", kFinalized, "OggS", true, std::nullopt, R"({"stage":"awaiting-labels","progress":0.75,"updated_at_unix":1})"}, false},
        {{"failed_retry", kFinalized, "OggS", true, std::nullopt, R"({"stage":"error","progress":0.15,"updated_at_unix":1})"}, true},
        {{"damaged_status", kFinalized, "OggS", true, std::nullopt, "{\"stage\":"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.name);
        EXPECT_EQ(storage::is_deletable(add(c.spec)), c.deletable);
    }
}

TEST_F(Storage, BulkDeleteEmptiesOnlyArchivedSessionsWithOneEventEach) {
    add({"a_done"});
    add({"b_no_archive", kFinalized, std::nullopt});
    add({"c_unreadable", "{oops"});
    add({"d_recording", kOpen, std::nullopt, false, kLiveBeat, std::nullopt});
    add({"e_done"});
    tmp.write("sessions/stray.txt", "not a session");
    // Points at a deletable session; if it counted as one, the figures below would show 6 sessions
    // with 3 deletable.
    fs::create_directory_symlink(session("a_done"), profile / "sessions/f_link");

    auto stats = storage::stats(profile);
    ASSERT_TRUE(stats);
    // The stray file and the link are left out, giving 5 sessions with 5 * 180 = 900 bytes of WAV.
    // Only a, c and e have an archive, so 3 * 12 = 36 bytes, and only a and e are deletable, with
    // 360 bytes to free.
    EXPECT_EQ(*stats, (storage::RecordingsStats{5, 5 * kWav, 3 * 12, 2, 2 * kWav}));

    auto outcome = storage::delete_all_recordings(profile, bus);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (storage::DeleteRecordingsOutcome{2, 2 * kWav}));

    const auto events = pages->payloads_of(storage::DELETE_PROGRESS_EVENT);
    ASSERT_EQ(events.size(), 2u);
    // Collected as a set, so the test does not depend on the order in which the sessions are
    // emptied.
    std::set<std::string> current;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // ordered_json keeps the keys as written, so the next check really sees the first one;
        // plain json would sort "current" ahead of "done".
        const auto e = nlohmann::ordered_json::parse(events[i]);
        EXPECT_EQ(e.begin().key(), "done");
        // The count starts at 1, so the last event reads 2 of 2.
        EXPECT_EQ(e["done"], i + 1);
        EXPECT_EQ(e["total"], 2);
        current.insert(e["current"].get<std::string>());
    }
    EXPECT_EQ(current, (std::set<std::string>{"a_done", "e_done"}));

    for (const char* name : {"a_done", "e_done"}) {
        SCOPED_TRACE(name);
        const auto dir = session(name);
        // The chunks folder stays but everything in it goes, including the files that were not
        // counted as audio.
        EXPECT_TRUE(fs::is_directory(dir / "chunks"));
        EXPECT_TRUE(fs::is_empty(dir / "chunks"));
        for (const char* kept : {"manifest.json", "transcript.json", "meeting.opus", "finalize.status.json"})
            EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
    for (const char* name : {"b_no_archive", "c_unreadable", "d_recording"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(storage::audio_sizes(session(name)).wav_bytes, kWav);
    }
    // The three refused sessions keep their audio: 3 * 180 = 540 bytes.
    EXPECT_EQ(storage::stats(profile)->wav_bytes, 3 * kWav);
}

TEST_F(Storage, ThreeDeletableSessionsCountOneTwoThreeAndStayDeletable) {
    for (const char* name : {"s1", "s2", "s3"}) add({name});
    auto outcome = storage::delete_all_recordings(profile, bus);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (storage::DeleteRecordingsOutcome{3, 3 * kWav}));
    const auto events = pages->payloads_of(storage::DELETE_PROGRESS_EVENT);
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto e = nlohmann::json::parse(events[i]);
        EXPECT_EQ(e["done"], i + 1);
        EXPECT_EQ(e["total"], 3);
    }
    // Emptied, the sessions keep counting as deletable with nothing left to free.
    EXPECT_EQ(storage::stats(profile).value(), (storage::RecordingsStats{3, 0, 3 * 12, 3, 0}));
}

TEST_F(Storage, AChunksLinkIsNotFollowed) {
    const auto dir = add({"a"});
    fs::remove_all(dir / "chunks");
    tmp.write("outside/keep.wav", "RIFF");
    // Here the chunks folder itself is the link, so emptying it through the link would destroy
    // files outside the session.
    fs::create_directory_symlink(tmp / "outside", dir / "chunks");
    auto outcome = storage::delete_all_recordings(profile, bus);
    ASSERT_TRUE(outcome);
    // The session still counts as handled, although the link and its target both stay.
    EXPECT_EQ(outcome->deleted_sessions, 1u);
    EXPECT_TRUE(fs::exists(tmp / "outside/keep.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "chunks"));
}

TEST_F(Storage, AFolderThatCannotBeRemovedStopsTheDelete) {
    add({"a"});
    add({"b"});
    // Makes recursive folder removal fail with EIO; returning 0 lets the other steps go ahead.
    syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path&) {
        return step == syncsafe::seam::Step::RemoveDirAll ? EIO : 0;
    });
    auto outcome = storage::delete_all_recordings(profile, bus);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), app_core::error::ErrorKind::Io);
    // No progress is reported for a session whose removal failed, and both sessions still hold
    // their full audio.
    EXPECT_TRUE(pages->events().empty());
    EXPECT_EQ(storage::stats(profile)->wav_bytes, 2 * kWav);
}

TEST_F(Storage, AMissingSessionsFolderIsAnEmptyLibrary) {
    // A profile without a sessions folder gives zero totals, not an error, and the delete sends no
    // event.
    EXPECT_EQ(storage::stats(tmp / "no-profile").value(), storage::RecordingsStats{});
    EXPECT_EQ(storage::delete_all_recordings(tmp / "no-profile", bus).value(), storage::DeleteRecordingsOutcome{});
    EXPECT_TRUE(pages->events().empty());
}

TEST_F(Storage, AnswersUseTheCommandKeysInOrder) {
    // Distinct values reveal swapped fields, and comparing the whole text also fixes the key
    // order.
    EXPECT_EQ(storage::to_json(storage::RecordingsStats{3, 10, 20, 2, 5}),
              R"({"session_count":3,"wav_bytes":10,"opus_bytes":20,"deletable_session_count":2,"deletable_bytes":5})");
    EXPECT_EQ(storage::to_json(storage::DeleteRecordingsOutcome{2, 7}), R"({"deleted_sessions":2,"freed_bytes":7})");
}

}  // namespace
