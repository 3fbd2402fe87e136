// The recorder's own helpers: the routing watch, mute with level restore, the echo-cancel decision and the
// manifest written at stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "recording/echo/aec_decision.hpp"
#include "recording/recorder/manifest_at_stop.hpp"
#include "recording/mic/mic_mute.hpp"
#include "recording/recorder/routing_watch.hpp"
#include "records/manifest_store.hpp"
#include "support/fake_backend.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineError;
using audio_engine::EngineResult;
using audio_engine::OutputClass;
using records::AecMode;
using records::AecModeOverride;

// ----- routing watch -----

// Answers the scripted classes in turn, repeating the last one.
struct ScriptedOutput {
    // Must hold at least one answer, since next() computes size() - 1 on an unsigned value.
    std::vector<EngineResult<OutputClass>> answers;
    // The watch asks from its own thread, so the counter and the lookup are guarded together.
    std::mutex mutex;
    int asked = 0;
    EngineResult<OutputClass> next() {
        std::lock_guard lock(mutex);
        // With three answers, calls 0, 1 and 2 get their own and every later call gets answers[2].
        auto i = std::min<std::size_t>(asked++, answers.size() - 1);
        return answers[i];
    }
};

// One row of the routing table: whether the watch may look at the output at all, what it would be
// told, and whether the speaker flag must be set at the end.
struct RoutingCase {
    const char* name;
    bool watch;
    std::vector<EngineResult<OutputClass>> outputs;
    bool latched;
};

class RoutingWatchCases : public ::testing::TestWithParam<RoutingCase> {};

// Counts heartbeats to know how far the watch has come: eight beats are enough passes for any
// row's answers to be used up and for the last one to be repeated.
TEST_P(RoutingWatchCases, RefreshesTheHeartbeatAndLatchesOnlyOnANonHeadphoneOutput) {
    const auto& c = GetParam();
    testing_support::LogLines log;
    ScriptedOutput output;
    output.answers = c.outputs;
    std::atomic<int> beats{0};
    auto seen = std::make_shared<std::atomic<bool>>(false);
    recording::RoutingWatchConfig config{
        .write_heartbeat = [&]() -> std::expected<void, recording::RecordingError> { ++beats; return {}; },
        .classify_output = [&] { return output.next(); },
        .speaker_output_seen = seen,
        .watch_routing = c.watch,
        .period = 5ms,
        .stop_check = 1ms};
    auto watch = recording::RoutingWatch::start(config);
    ASSERT_TRUE(watch.has_value());
    while (beats < 8) std::this_thread::sleep_for(1ms);
    // The checks below read output.asked without its lock, so the watch has to be stopped first.
    watch->stop();

    EXPECT_EQ(seen->load(), c.latched);
    // The flip is logged once, not again on each pass after it.
    EXPECT_EQ(log.matching("routing flipped").size(), c.latched ? 1u : 0u);
    if (c.latched) {
        EXPECT_EQ(log.matching("routing flipped").front(),
                  "INFO recording::recorder routing flipped to speaker-class () — AEC will run at finalize");
        EXPECT_EQ(output.asked, static_cast<int>(c.outputs.size()));  // no questions once latched
    } else if (c.watch) {
        // Without a latch the watch keeps asking on each pass, so eight beats bring at least eight
        // questions.
        EXPECT_GE(output.asked, 8);
    } else {
        EXPECT_EQ(output.asked, 0);
    }
}

// override_fixed scripts a speaker on purpose: the flag stays unset only because the watch never
// asks. The unclassifiable row shows that an error counts like a speaker, so echo cancellation is
// kept when the output can't be determined.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingWatchCases,
    ::testing::Values(RoutingCase{"override_fixed", false, {OutputClass::Speaker}, false},
                      RoutingCase{"headphones_kept", true, {OutputClass::Headphone}, false},
                      RoutingCase{"headphones_then_speaker", true,
                                  {OutputClass::Headphone, OutputClass::Headphone, OutputClass::Speaker}, true},
                      RoutingCase{"unclassifiable", true, {std::unexpected(AudioEngineError::pipewire("gone"))}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoutingWatch, AFailedHeartbeatIsLoggedEachPassAndTheWatchGoesOn) {
    testing_support::LogLines log;
    std::atomic<int> tries{0};
    // The speaker flag is set from the start, so routing has nothing left to latch and the
    // heartbeat is what the test exercises.
    recording::RoutingWatchConfig config{
        .write_heartbeat = [&]() -> std::expected<void, recording::RecordingError> {
            ++tries;
            return std::unexpected(recording::RecordingError::io("/gone/heartbeat", "No such file or directory"));
        },
        .classify_output = [] { return EngineResult<OutputClass>(OutputClass::Speaker); },
        .speaker_output_seen = std::make_shared<std::atomic<bool>>(true),
        .period = 2ms,
        .stop_check = 1ms};
    auto watch = recording::RoutingWatch::start(config);
    while (tries < 3) std::this_thread::sleep_for(1ms);
    // The counter rises inside the callback, before that pass's warning can be logged, so the log
    // is read only after the stop.
    watch->stop();
    const auto warned = log.matching("heartbeat refresh failed");
    // More passes may fit in before the stop, hence a lower bound. It is an assertion because
    // front() needs a non-empty list.
    ASSERT_GE(warned.size(), 3u);
    EXPECT_EQ(warned.front(),
              "WARN recording::recorder heartbeat refresh failed: io error at /gone/heartbeat: No such file or directory");
}

// ----- mute -----

using VolumeBackend = recording_test::FakeBackend;

// At the second mute the volume already reads 0.0. Remembering that value would make the unmute
// restore silence, so the 0.6 from before the first mute has to survive.
TEST(MicMute, UnmuteRestoresTheLevelFromBeforeTheMuteEvenAfterTwoMutes) {
    auto backend = std::make_shared<VolumeBackend>();
    backend->volumes = {{7, 0.6f}};
    recording::MicMute mute(backend);
    EXPECT_TRUE(mute.set_muted(7, true));
    EXPECT_EQ(backend->volumes[7], 0.0f);
    EXPECT_TRUE(mute.set_muted(7, true));
    EXPECT_TRUE(mute.set_muted(7, false));
    EXPECT_FLOAT_EQ(backend->volumes[7], 0.6f);
}

TEST(MicMute, WithoutAKnownLevelUnmuteGoesToFullScale) {
    auto backend = std::make_shared<VolumeBackend>();
    backend->volumes = {{7, 0.6f}, {9, 0.0f}};
    recording::MicMute mute(backend);
    EXPECT_TRUE(mute.set_muted(7, true));
    // The mic changed while muted: the remembered level belongs to the other mic.
    EXPECT_TRUE(mute.set_muted(9, false));
    // Neither the 0.6 remembered for mic 7 nor mic 9's own 0.0 may be used: the first belongs to
    // another device and the second would leave the mic silent.
    EXPECT_EQ(backend->volumes[9], 1.0f);
}

// The mute of mic 7 fails although its level is known, because the backend refuses the write. Mic
// 99 has no volume entry, and its unmute must answer false as well.
TEST(MicMute, AFailedVolumeChangeAnswersFalse) {
    auto backend = std::make_shared<VolumeBackend>();
    backend->volumes = {{7, 0.6f}};
    backend->refuse_writes = true;
    recording::MicMute mute(backend);
    EXPECT_FALSE(mute.set_muted(7, true));
    EXPECT_FALSE(mute.set_muted(99, false));
}

// ----- echo-cancel decision -----

struct AecCase {
    // The output matters only when the override is automatic; in the other rows it is set to the
    // class that would lead to the opposite answer.
    const char* name;
    AecModeOverride override_mode;
    EngineResult<OutputClass> output;
    bool wanted;
};

class AecWanted : public ::testing::TestWithParam<AecCase> {};

TEST_P(AecWanted, FollowsTheOverrideThenTheOutputClass) {
    const auto& c = GetParam();
    int asked = 0;
    EXPECT_EQ(recording::aec_wanted(c.override_mode, [&] { ++asked; return c.output; }), c.wanted);
    // The output is asked for once in automatic mode and not at all when the override already
    // settles the answer.
    EXPECT_EQ(asked, c.override_mode == AecModeOverride::auto_ ? 1 : 0);
}

// Only a headphone output turns echo cancellation off in automatic mode; an unknown class and a
// failed query both turn it on.
INSTANTIATE_TEST_SUITE_P(
    Cases, AecWanted,
    ::testing::Values(AecCase{"never", AecModeOverride::never, OutputClass::Speaker, false},
                      AecCase{"always", AecModeOverride::always, OutputClass::Headphone, true},
                      AecCase{"auto_headphone", AecModeOverride::auto_, OutputClass::Headphone, false},
                      AecCase{"auto_speaker", AecModeOverride::auto_, OutputClass::Speaker, true},
                      AecCase{"auto_unknown", AecModeOverride::auto_, OutputClass::Unknown, true},
                      AecCase{"auto_unclassifiable", AecModeOverride::auto_,
                              std::unexpected(AudioEngineError::pipewire("no server")), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ----- manifest at stop -----

records::ChunkManifest chunk(std::uint32_t index, bool voice_processed) {
    records::ChunkManifest c;
    c.index = index;
    c.mic_voice_processed = voice_processed;
    return c;
}

// Voice processing counts only if all chunks had it. Once chunk 3 lacks it, the speaker flag
// decides: always if speakers were seen, disabled if not.
TEST(ManifestAtStop, EveryChunkVoiceProcessedMeansCaptureEvenWithSpeakersSeen) {
    records::SessionManifest m;
    m.chunks = {chunk(1, true), chunk(2, true)};
    EXPECT_EQ(recording::aec_mode_at_stop(m, true), AecMode::capture);
    m.chunks.push_back(chunk(3, false));
    EXPECT_EQ(recording::aec_mode_at_stop(m, true), AecMode::always);
    EXPECT_EQ(recording::aec_mode_at_stop(m, false), AecMode::disabled);
    // With no chunks, "every chunk is processed" would hold trivially; the result must still not
    // be capture.
    m.chunks.clear();
    EXPECT_EQ(recording::aec_mode_at_stop(m, false), AecMode::disabled);
}

TEST(ManifestAtStop, ClosesOnlyTheLastOpenSegmentAndOnlyWithChunks) {
    records::SessionManifest m;
    m.recording_segments = {{100, std::nullopt, 1, std::nullopt}, {200, 250, 2, 3}, {300, std::nullopt, 4, std::nullopt}};
    auto without_chunks = m;
    // Without chunks there is no last index to record, so the segments stay as they were, but the
    // echo-cancel mode is still settled from the speaker flag.
    recording::apply_stop(without_chunks, 400, true);
    EXPECT_EQ(without_chunks.recording_segments, m.recording_segments);
    EXPECT_EQ(without_chunks.aec_mode, AecMode::always);

    // The indexes have a gap so that the closed segment's last index, 7, can't be mistaken for the
    // number of chunks, 2.
    m.chunks = {chunk(4, false), chunk(7, false)};
    recording::apply_stop(m, 400, false);
    // The first segment is open too, yet it stays open: the stop belongs to the last one.
    EXPECT_EQ(m.recording_segments[0].stopped_at_unix_seconds, std::nullopt);
    EXPECT_EQ(m.recording_segments[2].stopped_at_unix_seconds, 400);
    EXPECT_EQ(m.recording_segments[2].last_chunk_index, 7u);
    EXPECT_EQ(m.aec_mode, AecMode::disabled);
}

TEST(ManifestAtStop, AnUnchangedManifestIsNotRewritten) {
    testing_support::TempDir dir;
    records::SessionManifest m;
    m.session_id = "s";
    // Already the mode that a stop without chunks or speakers works out, and there is no segment
    // to close, so finalizing has nothing to change.
    m.aec_mode = AecMode::disabled;
    ASSERT_TRUE(records::save_manifest(dir.path(), m));
    const auto before = std::filesystem::last_write_time(records::manifest_path(dir.path()));
    // Leaves a gap so that a rewrite would show as a different modification time.
    std::this_thread::sleep_for(20ms);
    recording::recorder::SessionFolder folder{m, dir.path()};
    auto after = recording::finalize_manifest_at_stop(folder, 500, false);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(std::filesystem::last_write_time(records::manifest_path(dir.path())), before);

    // The same manifest with a folder that doesn't exist: having nothing to change must not hide
    // the error.
    recording::recorder::SessionFolder gone{m, dir / "nowhere"};
    auto missing = recording::finalize_manifest_at_stop(gone, 500, false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, recording::RecordingError::Kind::Io);
}

}  // namespace
