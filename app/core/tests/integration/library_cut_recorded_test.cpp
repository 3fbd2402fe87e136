// A session the recorder wrote through a private sound server, chunks rotated every 5 s and finalized
// with the stub speech engine, split 2.5 s into its second chunk: refused while it records, then both
// halves listed, every sample of the cut chunk on exactly one side, both repaired, and the new session
// finalizes again.
#include <gtest/gtest.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/commands/library/split_session.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/pulse_fixture.hpp"
#include "support/recording_sink.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace rec = app_core::commands::recording;
namespace session = app_core::commands::library;
namespace fs = std::filesystem;
using recording::recorder::Recorder;

// Carries one recording from a virtual microphone through rotation, stop, finalize and split, then
// compares the sound files on both sides of the cut with the samples held in memory. The order of
// steps matters: the refused split needs the recorder still held in `active`, and the original
// samples have to be read before the accepted split rewrites the session folder. Both splits and
// both finalize runs work on one profile, and the split announces its results through the bus into
// `pages`. A sound file that can't be read is reported here and counts as empty, so the later
// comparisons still run.
std::vector<std::int16_t> samples_of(const fs::path& wav) {
    auto read = wav::read_wav_i16(wav);
    EXPECT_TRUE(read) << wav;
    return read ? read->samples : std::vector<std::int16_t>{};
}

class CutRecorded : public platform_linux::testing::PulseFixture {
protected:
    testing_support::TempDir profile;
};

TEST_F(CutRecorded, SplitInsideTheSecondChunk) {
    load_sink("speakers", "speakers", "device.form_factor=speaker");
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    // These services have to be installed before run_finalize below. The stub replaces the speech
    // engine within the production pipeline, so the transcript's words are known in advance.
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
    app_core::events::EventBus bus;
    auto pages = std::make_shared<app_core_test::RecordingSink>();
    bus.set_page_sink(pages);
    rec::ActiveRecordingHandle active;

    // A tone for the whole recording, so the samples on either side of the cut are not silence.
    auto tone = harness->make_tone_wav("long.wav", 660.0, 40.0);
    ASSERT_TRUE(tone) << tone.error();
    const auto mic = harness->load_virtual_mic("desk", "Desk mic", *tone);
    ASSERT_TRUE(mic) << mic.error();
    audio_engine::SourceInfo desk;
    // A failed listing becomes an empty list, so `desk` keeps its empty key and the assertion
    // below catches both a failed listing and a missing microphone.
    for (const auto& s : backend->list_sources().value_or(std::vector<audio_engine::SourceInfo>{}))
        if (s.key.value == mic->source_name) desk = s;
    ASSERT_FALSE(desk.key.value.empty()) << "the virtual mic is not listed";
    auto started = Recorder::start(recording_test::recorder_config(profile.path(), desk, backend, "rec"));
    ASSERT_TRUE(started) << started.error().message();
    // Taken before `*started` is moved into the slot, which leaves `started` without its recorder.
    // The recorder itself stays at the same address, so this pointer serves the rotations until
    // the recording is stopped.
    Recorder* recorder = started->get();
    {
        // The braces end the lock before `active` is used again by the split command and by
        // take().
        auto lock = active.lock();
        active.slot(lock) = rec::ActiveRecording{std::move(*started), "off", 0};
    }
    int rotations = 0;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            auto rotated = recorder->rotate_chunk(5);
            EXPECT_TRUE(rotated) << rotated.error().message();
            // An error and a plain false are told apart: false means that no rotation happened on
            // this poll, and just a true adds one. The count therefore can't jump past 2, and the
            // two rotations leave a third chunk open, which gives the three chunks asserted below.
            rotations += rotated && *rotated;
            return rotations == 2;
        },
        std::chrono::seconds(40)));

    // While it records, the session is refused and no new one appears.
    auto refused = session::split_session_command(app, vault, bus, active, "rec", 7500);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "config: session rec is being recorded");
    // directory_iterator also lists names that begin with a dot, so a hidden working folder left
    // by the refusal would raise this count as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile / "sessions"), fs::directory_iterator()), 1);

    // take() moves the recording out of the handle. The later split of "rec" is accepted because
    // nothing is recorded there any more.
    auto taken = active.take();
    ASSERT_TRUE(taken);
    ASSERT_TRUE(rec::stop_recording(std::move(*taken)));
    fin::FinalizeRequest req;
    req.session_id = "rec";
    auto finalized = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    // Waits for the mixdown work that finalize leaves in the background, so that it is done before
    // the split changes the same folder.
    fin::join_background_mixdowns();
    ASSERT_TRUE(finalized) << finalized.error().message();

    const fs::path dir = profile / "sessions/rec";
    const auto before = records::load_manifest(dir);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->chunks.size(), 3u);
    // A reference into `before`, which was loaded ahead of the split. Its paths and times stay
    // those of the uncut session even after the manifest on disk has changed.
    const auto& second = before->chunks[1];
    const std::vector<std::string> tracks{second.mic_wav_relative, second.system_wav_relative};
    std::vector<std::vector<std::int16_t>> original;
    for (const auto& t : tracks) original.push_back(samples_of(dir / t));
    // The cut is given in milliseconds from the session's start, while the manifest holds whole
    // seconds. If the second chunk starts 6 s after the session was created, this is 6 * 1000 +
    // 2500 = 8500.
    const std::uint64_t cut_ms = static_cast<std::uint64_t>(second.started_at_unix_seconds - before->created_at_unix_seconds) * 1000 + 2500;

    auto split = session::split_session_command(app, vault, bus, active, "rec", cut_ms);
    ASSERT_TRUE(split) << split.error().message();
    const std::string new_id = split->new_session_id;
    // The id carries the cut's time in whole seconds: a chunk started at 1000 and cut at 1002.5
    // gives 1002, hence + 2 and not + 3.
    EXPECT_EQ(new_id, "tamsu-" + std::to_string(second.started_at_unix_seconds + 2));
    // The counts add up to four for three chunks because the cut chunk counts on both sides: its
    // tail and the third chunk move, while the first chunk and its head stay.
    EXPECT_EQ(split->chunks_moved, 2u);
    EXPECT_EQ(split->chunks_kept, 2u);
    const fs::path fresh = profile / "sessions" / new_id;

    // Per track, the head and the tail are the original: no sample lost or doubled.
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t]);
        auto head = samples_of(dir / tracks[t]);
        // The tail lies under the same relative path as in the old session, so the moved chunks
        // keep their folder names and are not numbered afresh.
        const auto tail = samples_of(fresh / tracks[t]);
        // 2.5 s at 16000 samples a second is 40000. A track shorter than that stays whole in the
        // head and leaves an empty tail: 90000 samples split into 40000 and 50000, but 30000 into
        // 30000 and 0.
        EXPECT_EQ(head.size(), std::min<std::size_t>(40000, original[t].size()));
        EXPECT_EQ(head.size() + tail.size(), original[t].size());
        head.insert(head.end(), tail.begin(), tail.end());
        EXPECT_EQ(head, original[t]);
    }
    // Without this check a recording of nothing but zeros would pass the comparisons above, even
    // if samples had been swapped.
    EXPECT_TRUE(std::ranges::any_of(samples_of(dir / tracks[0]), [](std::int16_t v) { return v != 0; })) << "the mic recorded only silence";
    // The chunk after the cut is moved, not copied: present in the new folder and gone from the
    // old one.
    EXPECT_TRUE(fs::exists(fresh / std::string(before->chunks[2].mic_wav_relative)));
    EXPECT_FALSE(fs::exists(dir / std::string(before->chunks[2].mic_wav_relative)));

    // Both listed, both repaired, announced in order.
    auto rows = app_core::sessions::list_sessions(profile.path());
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r.session_id);
    // Sorting makes the comparison independent of the listing's order. "rec" sorts before an id
    // that begins with "tamsu-".
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"rec", new_id}));
    for (const fs::path& d : {dir, fresh}) {
        EXPECT_TRUE(fs::exists(d / "transcript.md")) << d;
        EXPECT_TRUE(fs::exists(d / "meeting.opus")) << d;
    }
    // Exactly two announcements, the old session first. The refused split sent none, and the
    // direct run_finalize call was not given the bus.
    EXPECT_EQ(pages->payloads_of("library:changed"),
              (std::vector<std::string>{R"({"kind":"finalized","session_id":"rec"})",
                                        R"({"kind":"finalized","session_id":")" + new_id + R"("})"}));

    // The new session runs through the finalize cascade like any other.
    req.session_id = new_id;
    auto again = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    fin::join_background_mixdowns();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(fs::exists(fresh / "transcript.dedup.json"));
}

}  // namespace
