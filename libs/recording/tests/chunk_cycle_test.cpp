/*
 * Takes a Recorder through opening, rotating, closing, pausing and stopping chunks, over a session
 * folder on disk. Opening makes the chunk's folder, sends the capture a RotateChunkCommand, keeps
 * an OpenChunk mark in the recorder and lists the chunk in the manifest; closing stamps the end
 * time and the counters the capture reports. A rotation is a close followed by an open, so it can
 * fail halfway. The recovery and stop tests make single file steps fail and check that the mark,
 * the manifest and the chunk folders still lead to the right next index.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "recording/recorder/recorder.hpp"
#include "records/manifest_store.hpp"
#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using recording::RecorderState;
using session_test::kCreatedAt;
using Step = syncsafe::seam::Step;

// A recorder over a fresh session with a scripted control thread and a hand-set clock.
struct Recording {
    session_test::Session session;
    std::shared_ptr<ScriptedCaptureControl> control = std::make_shared<ScriptedCaptureControl>();
    std::int64_t now = kCreatedAt;
    // The clock reads now through this at each call, so a test moves time by changing the field.
    // The lambda also ties the recorder to this very object: a copied or moved Recording would go
    // on reading the old one's clock.
    Recorder recorder{session.folder, control, [this] { return now; }};

    // Loads the file afresh, so checks see what was saved and not the recorder's copy in memory.
    records::SessionManifest on_disk() const { return *records::load_manifest(session.dir); }
};

TEST(OpenChunk, TheFirstChunkIsListedAndHandedToTheCapture) {
    Recording r;
    r.control->voice_processed = true;
    ASSERT_TRUE(r.recorder.open_chunk());
    EXPECT_TRUE(fs::is_directory(r.session.dir / "chunks" / "0001"));
    ASSERT_EQ(r.control->sent.size(), 1u);
    EXPECT_EQ(r.control->sent[0], (RotateChunkCommand{1, r.session.dir / "chunks/0001/mic.wav",
                                                      r.session.dir / "chunks/0001/system.wav"}));
    // The third field comes from the control's voice_processed and must also reach the manifest as
    // mic_voice_processed.
    EXPECT_EQ(r.recorder.open_chunk_mark(), (OpenChunk{1, kCreatedAt, true}));

    records::ChunkManifest want;
    want.index = 1;
    want.started_at_unix_seconds = kCreatedAt;
    want.mic_wav_relative = "chunks/0001/mic.wav";
    want.system_wav_relative = "chunks/0001/system.wav";
    want.mic_voice_processed = true;
    // Whole chunks are compared, so the fields not set above, such as the end time and the
    // counters, must still have their defaults.
    EXPECT_EQ(r.on_disk().chunks, std::vector{want});
    EXPECT_EQ(r.recorder.folder().manifest, r.on_disk());
}

TEST(OpenChunk, WithoutTheControlThreadNothingIsMarkedAndTheIndexIsChosenAgain) {
    Recording r;
    Recorder orphan{r.session.folder, nullptr, [] { return kCreatedAt; }};
    auto got = orphan.open_chunk();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "worker thread panicked or exited unexpectedly");
    EXPECT_FALSE(orphan.open_chunk_mark());
    // The folder is made before the send, so it stays behind after a failed open. It does not use
    // up the index.
    EXPECT_TRUE(fs::is_directory(r.session.dir / "chunks" / "0001"));

    r.control->send_error = audio_engine::AudioEngineError::pipewire("control channel closed");
    got = r.recorder.open_chunk();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "audio-engine error: PipeWire: control channel closed");
    EXPECT_FALSE(r.recorder.open_chunk_mark());
    EXPECT_TRUE(r.on_disk().chunks.empty());

    // The capture never received chunk 1, so number 1 is free to be used again, even though its
    // folder exists. AChunkThatNeverReachedTheManifestKeepsItsFolder covers the opposite case.
    r.control->send_error.reset();
    ASSERT_TRUE(r.recorder.open_chunk());
    EXPECT_EQ(r.recorder.open_chunk_mark()->index, 1u);
}

TEST(CloseChunk, StampsTheEndDurationAndCounters) {
    Recording r;
    ASSERT_TRUE(r.recorder.open_chunk());
    // A first_host_ns of 0 means no time is known and is stored as nullopt. The mic's file_samples
    // differ from its samples on purpose: the manifest must take the length of the file, 4800000,
    // and not the 4799680 captured.
    r.control->mic = {.first_host_ns = 0, .samples = 4'799'680, .zero_samples = 12, .longest_zero_run = 5, .file_samples = 4'800'000};
    r.control->system = {.first_host_ns = 987'654'321, .samples = 4'799'680, .file_samples = 4'799'680};
    r.now += 300;
    ASSERT_TRUE(r.recorder.close_chunk(*r.recorder.take_open_chunk()));
    const auto c = r.on_disk().chunks.at(0);
    EXPECT_EQ(c.ended_at_unix_seconds, kCreatedAt + 300);
    EXPECT_EQ(c.duration_seconds, 300u);
    EXPECT_EQ(c.mic_host_ns, std::nullopt);
    EXPECT_EQ(c.system_host_ns, 987'654'321u);
    EXPECT_EQ(c.mic_samples, 4'800'000u);
    EXPECT_EQ(c.system_samples, 4'799'680u);
    EXPECT_EQ(c.mic_zero_samples, 12u);
    EXPECT_EQ(c.mic_longest_zero_run, 5u);
}

// A wall clock can be set back while recording. A step of -40 must give a duration of 0, not a
// negative or wrapped number.
TEST(CloseChunk, DurationIsZeroWhenTheClockDidNotMoveForward) {
    for (std::int64_t step : {0, -40}) {
        Recording r;
        ASSERT_TRUE(r.recorder.open_chunk());
        r.now += step;
        ASSERT_TRUE(r.recorder.close_chunk(*r.recorder.take_open_chunk()));
        EXPECT_EQ(r.on_disk().chunks.at(0).duration_seconds, 0u) << step;
    }
}

TEST(CloseChunk, ClosingTwiceWithNothingNewDoesNotRewriteTheFile) {
    Recording r;
    ASSERT_TRUE(r.recorder.open_chunk());
    const auto chunk = *r.recorder.take_open_chunk();
    ASSERT_TRUE(r.recorder.close_chunk(chunk));
    // Installed after the first close, so only the steps of the second are counted. Clock and
    // counters have not moved, so the second close has nothing new to save.
    session_test::StoreSteps steps;
    ASSERT_TRUE(r.recorder.close_chunk(chunk));
    EXPECT_EQ(steps.count(Step::Write, "manifest.json.tmp"), 0);
}

TEST(CloseChunk, WarnsWhenMoreThanNinetyPercentOfTheMicWasZero) {
    const std::string warning =
        "mic capture was 95% zero samples this chunk (longest run 400 samples of 1000) \u2014 dead device, or an OS "
        "voice processor gating a silent mic";
    // The limit is strict: 950 of 1000 warns, exactly 900 does not. With 0 samples there is no
    // share to compute, and no warning either.
    for (const auto& [samples, zeros, warned] : {std::tuple{1000u, 950u, true}, {1000u, 900u, false}, {0u, 0u, false}}) {
        Recording r;
        ASSERT_TRUE(r.recorder.open_chunk());
        r.control->mic = {.samples = samples, .zero_samples = zeros, .longest_zero_run = 400};
        session_test::LogCapture log;
        ASSERT_TRUE(r.recorder.close_chunk(*r.recorder.take_open_chunk()));
        EXPECT_EQ(log.contains(warning), warned) << zeros;
        // Without a warning the log must be quite empty, so a differently worded message fails
        // here too.
        EXPECT_EQ(log.lines.empty(), !warned) << zeros;
    }
}

TEST(RotateChunk, HappensOnlyOnceTheIntervalHasRun) {
    Recording r;
    ASSERT_TRUE(r.recorder.open_chunk());
    const auto before = r.session.manifest_bytes();
    session_test::LogCapture log;

    r.now = kCreatedAt + 299;
    // rotate_chunk can answer true, false or an error. False means that no rotation was due, so
    // this comparison also rules out an error.
    EXPECT_EQ(r.recorder.rotate_chunk(300), false);
    // A rotation that is not due leaves the manifest byte for byte as it was.
    EXPECT_EQ(r.session.manifest_bytes(), before);
    EXPECT_EQ(r.control->sent.size(), 1u);

    r.now = kCreatedAt + 300;
    EXPECT_EQ(r.recorder.rotate_chunk(300), true);
    EXPECT_TRUE(log.contains("chunk rotated after 300s (interval 300s)"));
    const auto chunks = r.on_disk().chunks;
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].duration_seconds, 300u);
    EXPECT_EQ(chunks[1].index, 2u);
    // The new chunk starts at the second the old one ended, so the listed times leave no gap:
    // chunk 1 covers 0 to 300 and chunk 2 begins at 300.
    EXPECT_EQ(chunks[1].started_at_unix_seconds, kCreatedAt + 300);
    EXPECT_EQ(r.recorder.open_chunk_mark(), (OpenChunk{2, kCreatedAt + 300, false}));
    EXPECT_EQ(r.control->sent.back().index, 2u);
}

TEST(RotateChunk, DoesNothingWhilePausedOrWithNoChunkOpen) {
    Recording r;
    r.now += 1000;
    EXPECT_EQ(r.recorder.rotate_chunk(300), false);  // no chunk open
    ASSERT_TRUE(r.recorder.open_chunk());
    // Copied before the pause closes the chunk, so that the mark can be handed back below.
    const OpenChunk open = *r.recorder.open_chunk_mark();
    ASSERT_TRUE(r.recorder.pause());
    EXPECT_EQ(r.recorder.state(), RecorderState::Paused);
    // Paused with a chunk the capture still writes (a recorder rebuilt around it): the pause alone holds.
    r.recorder.adopt_open_chunk(open);
    r.now += 1000;
    EXPECT_EQ(r.recorder.rotate_chunk(300), false);
    EXPECT_EQ(r.control->sent.size(), 1u);
}

TEST(RotateChunk, AFailedSendLeavesTheOldChunkClosedAndNothingOpen) {
    Recording r;
    ASSERT_TRUE(r.recorder.open_chunk());
    r.control->send_error = audio_engine::AudioEngineError::pipewire("control channel closed");
    r.now += 300;
    auto got = r.recorder.rotate_chunk(300);
    ASSERT_FALSE(got);
    EXPECT_FALSE(r.recorder.open_chunk_mark());
    // The close comes first in a rotation and is already saved when the send fails, so chunk 1
    // keeps its 300 seconds.
    EXPECT_EQ(r.on_disk().chunks.at(0).duration_seconds, 300u);
    r.now += 300;
    // With no chunk open, a later rotation is simply not due. It does not try the failed open
    // again.
    EXPECT_EQ(r.recorder.rotate_chunk(300), false);
}

// The open of chunk 2 reaches the capture but its manifest save fails: the next close must stamp chunk 2
// (listing it again), not chunk 1 a second time, and the next open must go on to chunk 3.
TEST(ChunkRecovery, ACloseAfterAFailedOpenUpdateStampsTheOpenChunk) {
    // Either step breaks the manifest update: Read fails before the new content is made, Rename
    // when it is about to replace the file.
    for (Step failing : {Step::Rename, Step::Read}) {
        Recording r;
        ASSERT_TRUE(r.recorder.open_chunk());
        r.now += 300;
        {
            // Lives only in this block, because the checks after it read the manifest themselves
            // and need the failures gone.
            session_test::StoreSteps steps;
            int hits = 0;
            steps.fail = [&](Step step, const fs::path& p) {
                if (p.filename() != "manifest.json" || step != failing) return 0;
                return ++hits >= 2 ? EIO : 0;  // the close's update goes through, the open's fails
            };
            auto got = r.recorder.rotate_chunk(300);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "io error at " + r.session.manifest().string() + ": Input/output error");
        }
        ASSERT_EQ(r.on_disk().chunks.size(), 1u);
        // The mark names chunk 2 although the manifest lists only chunk 1. The next close relies
        // on this mark.
        EXPECT_EQ(r.recorder.open_chunk_mark()->index, 2u);

        r.now += 300;
        // This one rotation lists chunk 2 with its true start, stamps its end at 600 and opens
        // chunk 3, which makes three chunks on disk.
        ASSERT_EQ(r.recorder.rotate_chunk(300), true);
        const auto chunks = r.on_disk().chunks;
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].ended_at_unix_seconds, kCreatedAt + 300);
        EXPECT_EQ(chunks[1].index, 2u);
        EXPECT_EQ(chunks[1].mic_wav_relative, "chunks/0002/mic.wav");
        EXPECT_EQ(chunks[1].started_at_unix_seconds, kCreatedAt + 300);
        EXPECT_EQ(chunks[1].ended_at_unix_seconds, kCreatedAt + 600);
        EXPECT_EQ(chunks[2].index, 3u);
    }
}

// A pause whose close cannot update the manifest, then a resume: the new chunk must not reuse the
// folder whose audio the capture already wrote.
TEST(ChunkRecovery, AChunkThatNeverReachedTheManifestKeepsItsFolder) {
    Recording r;
    {
        session_test::StoreSteps steps;
        steps.fail = [](Step step, const fs::path& p) { return step == Step::Read && p.filename() == "manifest.json" ? EIO : 0; };
        // The command for chunk 1 has gone out before the manifest is read, so the open fails but
        // leaves a mark to take.
        ASSERT_FALSE(r.recorder.open_chunk());
        auto chunk = r.recorder.take_open_chunk();
        ASSERT_TRUE(chunk);
        ASSERT_FALSE(r.recorder.close_chunk(*chunk));
    }
    ASSERT_TRUE(r.recorder.open_chunk());
    // Both updates failed, so the manifest cannot tell that number 1 is taken; the recorder has to
    // know it by itself.
    EXPECT_EQ(r.control->sent.back().index, 2u);
    EXPECT_EQ(r.recorder.open_chunk_mark()->index, 2u);
}

}  // namespace

namespace {

// A disk that fills up: the rotation's listing is refused for want of space, and the stop that follows
// ends the recording as any stop does. The folder is answered, the chunk written stays listed, and the
// chunk the capture was handed but the manifest never listed (its files still empty) is removed.
TEST(Stop, AFullDiskEndsTheRecordingAsAStopDoes) {
    session_test::Session session;
    std::int64_t now = kCreatedAt;
    // Held by unique_ptr because stop takes the recorder over. The clock refers to the local now,
    // which is declared earlier and so outlives it.
    auto r = std::make_unique<Recorder>(session.folder, std::make_shared<ScriptedCaptureControl>(), [&] { return now; });
    ASSERT_TRUE(r->open_chunk());
    now += 5;
    {
        // Only writes of the temporary manifest fail. Reading the manifest and removing files
        // still work, as on a disk that is merely full.
        syncsafe::seam::Scoped full([](Step step, const fs::path& p) {
            return step == Step::Write && p.filename() == "manifest.json.tmp" ? ENOSPC : 0;
        });
        // With an interval of 0 the five seconds passed are enough to make the rotation due.
        auto rotated = r->rotate_chunk(0);
        ASSERT_FALSE(rotated);
        EXPECT_TRUE(rotated.error().disk_full()) << rotated.error().message();
        // What the writers leave at a rotation: both files, empty until a frame is written.
        for (const char* track : {"mic.wav", "system.wav"}) session.tmp.write(fmt::format("sessions/s1/chunks/0002/{}", track), "");
        // Still inside the failing block: the stop has to succeed although it cannot save the
        // manifest either.
        auto stopped = Recorder::stop(std::move(r));
        ASSERT_TRUE(stopped) << stopped.error().message();
        EXPECT_EQ(*stopped, session.dir);
    }
    // Chunk 2 is unlisted and its files hold no audio, so removing it loses nothing.
    EXPECT_FALSE(fs::exists(session.dir / "chunks/0002"));
    EXPECT_TRUE(fs::is_directory(session.dir / "chunks/0001"));
    const auto m = *records::load_manifest(session.dir);
    ASSERT_EQ(m.chunks.size(), 1u);
    EXPECT_EQ(m.chunks[0].index, 1u);
}

TEST(Stop, OnlyTheSystemsNoSpaceErrorsAreAFullDisk) {
    using recording::RecordingError;
    EXPECT_TRUE(RecordingError::io("/s/manifest.json", syncsafe::Error::from_errno(ENOSPC)).disk_full());
    // EDQUOT is the user's disk quota running out, which leaves the recording as stuck as a full
    // disk does.
    EXPECT_TRUE(RecordingError::io("/s/manifest.json", syncsafe::Error::from_errno(EDQUOT)).disk_full());
    EXPECT_FALSE(RecordingError::io("/s/manifest.json", syncsafe::Error::from_errno(ENOENT)).disk_full());
    // Told by the code: a text that only says so is not a full disk.
    EXPECT_FALSE(RecordingError::io("/s/manifest.json", "No space left on device").disk_full());
    EXPECT_FALSE(RecordingError::wav("No space left on device").disk_full());
}

}  // namespace
