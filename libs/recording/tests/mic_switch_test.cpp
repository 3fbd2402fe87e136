/*
 * Checks the two ways of changing the microphone during a recording: a direct switch, and the
 * callback made for the supervisor. Both send the new source to the capture side and, on success,
 * store speech level hints in shared cells. The direct switch also announces the mic and updates
 * the active mic record, while the callback leaves that record alone. The fixture holds the cells,
 * the receiving end of the announcements and a fake sender that logs what it was asked to send.
 */
#include "recording/mic/mic_switch.hpp"

#include <gtest/gtest.h>

namespace {

using audio_engine::AudioEngineError;
using audio_engine::SourceInfo;
using recording::MicAnnouncement;

const SourceInfo kA = audio_engine::mic_source("mic-a", "Desk Mic", 48000, 1);
// Same format as kA, so a switch between them differs only in which device it is.
const SourceInfo kB = audio_engine::mic_source("mic-b", "Headset Mic", 48000, 1);

struct Cells {
    Cells() {
        auto [tx, r] = audio_engine::channel<MicAnnouncement>();
        rx = std::move(r);
        cells.active_mic = std::make_shared<recording::SharedActiveMic>();
        // Recording starts on kA with no replaced mic, so kA is the "same" mic and kB the new one
        // in the tests.
        cells.active_mic->mic = {kA.key.value, std::nullopt, kA.id};
        cells.announcements = std::move(tx);
        cells.speech_seed = std::make_shared<recording::SpeechSeed>();
        cells.mic_stamps = std::make_shared<recording::live_pipeline::CaptureHealthStamps>();
        cells.flight_recorder = recording::flight_recorder::FlightRecorder::open(false, {});
        cells.started = std::chrono::steady_clock::now();
        // This seed and the threshold below differ from the hints the tests pass and from the
        // defaults of 0.02 and 0, so an untouched cell can be told from a written one.
        cells.speech_seed->store(0.3f);
        cells.mic_stamps->loud_threshold.store(77);
    }
    // The answer is copied into the callback, but sent is reached through this object, so the
    // callback must not outlive it. The default answer is success.
    recording::SendSwitchMic sender(audio_engine::EngineResult<void> answer = {}) {
        return [this, answer](const SourceInfo& s) {
            // Logged before answering, so a send that fails is still recorded.
            sent.push_back(s.key.value);
            return answer;
        };
    }
    recording::MicSwitchCells cells;
    audio_engine::Receiver<MicAnnouncement> rx;
    std::vector<std::string> sent;
};

TEST(RecorderSwitchMic, SameNumericIdDoesNothing) {
    Cells c;
    // A switch to the active mic succeeds without doing anything: nothing is sent or announced,
    // and the last loud time stays at 0 although hints were passed.
    ASSERT_TRUE(recording::switch_recording_mic(c.cells, kA, 0.05f, 120, c.sender(), false));
    EXPECT_TRUE(c.sent.empty());
    EXPECT_FALSE(c.rx.try_recv());
    EXPECT_EQ(c.cells.mic_stamps->last_loud_ms.load(), 0u);
}

TEST(RecorderSwitchMic, SwitchStoresTheHintsAnnouncesAndRemembersTheReplacedMic) {
    Cells c;
    ASSERT_TRUE(recording::switch_recording_mic(c.cells, kB, 0.05f, 120, c.sender(), false));
    EXPECT_EQ(c.sent, std::vector<std::string>{"mic-b"});
    // The announcement carries both the numeric id and the key of the new mic.
    EXPECT_EQ(c.rx.try_recv(), (MicAnnouncement{kB.id, "mic-b"}));
    EXPECT_FLOAT_EQ(c.cells.speech_seed->load(), 0.05f);
    EXPECT_EQ(c.cells.mic_stamps->loud_threshold.load(), 120);
    EXPECT_GE(c.cells.mic_stamps->last_loud_ms.load(), 1u);  // the first millisecond counts as 1
    const auto now = c.cells.active_mic->snapshot();
    EXPECT_EQ(now.id, "mic-b");
    // The replaced id is the mic that was active just before; switching back below makes it
    // "mic-b".
    EXPECT_EQ(now.replaced_id, "mic-a");
    EXPECT_EQ(now.numeric_id, kB.id);

    // Back without hints: the defaults.
    ASSERT_TRUE(recording::switch_recording_mic(c.cells, kA, std::nullopt, std::nullopt, c.sender(), false));
    // Missing hints reset the cells to their defaults. Keeping the old values would leave kB's
    // levels in force for kA.
    EXPECT_FLOAT_EQ(c.cells.speech_seed->load(), 0.02f);
    EXPECT_EQ(c.cells.mic_stamps->loud_threshold.load(), 0);
    EXPECT_EQ(c.cells.active_mic->snapshot().replaced_id, "mic-b");
}

TEST(RecorderSwitchMic, AFailedSendChangesNothing) {
    Cells c;
    // The send has to come before every record: if it fails, the seed, the announcement and the
    // active mic must be as they were.
    auto r = recording::switch_recording_mic(c.cells, kB, 0.05f, 120,
                                             c.sender(std::unexpected(AudioEngineError::pipewire("control channel closed"))),
                                             false);
    ASSERT_FALSE(r.has_value());
    // The lower error text is kept and wrapped in a prefix for the recording layer.
    EXPECT_EQ(r.error().message(), "audio-engine error: PipeWire: control channel closed");
    EXPECT_FALSE(c.rx.try_recv());
    EXPECT_FLOAT_EQ(c.cells.speech_seed->load(), 0.3f);
    EXPECT_EQ(c.cells.active_mic->snapshot().id, "mic-a");
}

TEST(RecorderSwitchMic, WithoutCaptureControlTheRecordsStillFollow) {
    Cells c;
    // An empty send callback skips the sending step and counts as success, so the mic is still
    // recorded and announced.
    ASSERT_TRUE(recording::switch_recording_mic(c.cells, kB, std::nullopt, std::nullopt, {}, false));
    EXPECT_EQ(c.cells.active_mic->snapshot().id, "mic-b");
    EXPECT_TRUE(c.rx.try_recv().has_value());
}

TEST(SupervisorSwitchCallback, AsksTheStoredLevelsAndLeavesTheActiveMicToTheSupervisor) {
    Cells c;
    std::string asked;
    auto voice = std::make_shared<std::atomic<bool>>(true);
    bool asked_processed = false;
    // The lookup writes to locals captured by reference, so the callback may only be used inside
    // this test.
    auto cb = recording::supervisor_switch_mic(c.cells, c.sender(), voice, [&](std::string_view d, bool processed) {
        asked = std::string(d);
        asked_processed = processed;
        return recording::SpeechLevelHint{0.04f, 90};
    });
    EXPECT_TRUE(cb(kA));  // a rebuild of the same mic: no switch time
    EXPECT_EQ(c.cells.mic_stamps->last_loud_ms.load(), 0u);
    EXPECT_TRUE(cb(kB));
    // Levels are looked up by the device's display name, not by its key "mic-b", together with the
    // current voice processing flag.
    EXPECT_EQ(asked, "Headset Mic");
    EXPECT_TRUE(asked_processed);
    EXPECT_FLOAT_EQ(c.cells.speech_seed->load(), 0.04f);
    EXPECT_EQ(c.cells.mic_stamps->loud_threshold.load(), 90);
    EXPECT_GE(c.cells.mic_stamps->last_loud_ms.load(), 1u);
    // Still the old mic after a successful callback: updating this record is the supervisor's
    // part, unlike in the direct switch.
    EXPECT_EQ(c.cells.active_mic->snapshot().id, "mic-a");

    auto failing = recording::supervisor_switch_mic(
        c.cells, c.sender(std::unexpected(AudioEngineError::pipewire("control channel closed"))), voice, {});
    // The callback reports a failed send as false and does not pass the error on.
    EXPECT_FALSE(failing(kB));
}

}  // namespace
