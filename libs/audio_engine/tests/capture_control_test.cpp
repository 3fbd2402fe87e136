// The control thread's start, failure and shutdown paths, over a fake back end whose streams and waits the
// test scripts.
#include "audio_engine/capture_control.hpp"

#include <gtest/gtest.h>

#include "audio_engine/wav_info.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_backend.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace audio_engine {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace cmd = capture_command;

// Each test starts from a fake back end that lists two mics and the loopback source, with
// parameters selecting the first mic and the loopback. A test scripts the back end or changes the
// parameters before the start, then judges the result by the returned error, the shared counters,
// the log, the live stream count or the files written.
class CaptureControlUnit : public ::testing::Test {
protected:
    // The back end and the counters are shared pointers held by both the fixture and the
    // parameters, so a test can script the one and read the others while the capture runs.
    CaptureControlUnit() {
        backend->sources = {mic, other_mic, loopback_source()};
        params.backend = backend;
        params.mic_counters = std::make_shared<ChunkCounters>();
        params.system_counters = std::make_shared<ChunkCounters>();
        params.mic_source_id = mic.id;
        params.system_source_id = loopback_source().id;
        // Short, so that the tests which run into this timeout end quickly. The value reappears as
        // 0.3 s in the expected error text.
        params.capture_ready_timeout = 300ms;
    }

    double since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

    std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
    SourceInfo mic = mic_source("desk-mic", "Desk mic", 16000, 1);
    SourceInfo other_mic = mic_source("usb-mic", "USB mic", 16000, 1);
    CaptureStartParams params;
    testing_support::TempDir dir;
};

// The waits the start must not take are made far longer than the bound on its answer, so a busy machine
// that runs the start slowly cannot be mistaken for one that waited.
constexpr auto kHang = 120s;
// Half of the 120 s hang: a slow machine has a minute to spare, and a start that sat out the hang
// still fails the check.
constexpr double kWellShortOfTheHang = 60.0;

// The mic's open blocks for 120 s against a ready timeout of 300 ms. The start has to give up on
// its own, and its error names the capture thread that stayed silent.
TEST_F(CaptureControlUnit, ACaptureThreadSilentPastItsTimeoutFailsTheStartByName) {
    backend->scripts[mic.id].open_delay = kHang;
    const auto begun = SteadyClock::now();
    auto control = CaptureControl::start(params);
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().display(), "WASAPI: tamsu-wasapi-mic: WASAPI init timed out (no ready signal in 0.3 s)");
    EXPECT_LT(since(begun), kWellShortOfTheHang);  // the hanging open is not waited for
}

// Here the mic opens normally and the loopback fails. With the ready timeout raised to 120 s, a
// quick return can only come from the stream's own error, which must arrive unchanged. By then the
// mic stream that was already running must be gone too.
TEST_F(CaptureControlUnit, AStreamThatFailsBeforeReadinessFailsTheStartAtOnceWithItsOwnError) {
    backend->scripts[loopback_source().id].open_error = AudioEngineError::pipewire("no default output");
    params.capture_ready_timeout = kHang;
    const auto begun = SteadyClock::now();
    auto control = CaptureControl::start(params);
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().display(), "PipeWire: no default output");
    EXPECT_LT(since(begun), kWellShortOfTheHang);  // the readiness timeout is not waited out
    EXPECT_EQ(backend->live_streams.load(), 0) << "the mic capture started first was not stopped";
}

// The delay sits in listing the sources, not in opening a stream. The second argument of start
// bounds the wait for the control thread's reply, separately from capture_ready_timeout, and shows
// up in the message as 0.2 s.
TEST_F(CaptureControlUnit, WaitingForTheControlThreadIsBounded) {
    backend->list_delay = kHang;
    const auto begun = SteadyClock::now();
    auto control = CaptureControl::start(params, 200ms);
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().display(), "WASAPI: capture control thread: no readiness reply within 0.2 s");
    EXPECT_LT(since(begun), kWellShortOfTheHang);
}

TEST_F(CaptureControlUnit, AfterStopCommandsFailAsAClosedChannel) {
    auto control = CaptureControl::start(params);
    ASSERT_TRUE(control) << control.error().display();
    // Taken before the stop so that a sender outlives the control thread. A command sent through
    // it afterwards must come back as an error rather than seem accepted.
    const CommandSender commands = (*control)->commands();
    ASSERT_TRUE((*control)->stop());
    EXPECT_EQ(backend->live_streams.load(), 0);
    auto sent = send_rotate_chunk(commands, 1, dir / "m.wav", dir / "s.wav");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(), "PipeWire: control channel closed");
}

// Runs control_thread_main directly, without a CaptureControl, so the only command sender the test
// holds is the one in the ready message. Letting go of it, with no stop call, must be enough to
// end the thread.
TEST_F(CaptureControlUnit, DroppingEveryCommandSenderEndsTheThreadAndClosesTheFiles) {
    auto [ready_tx, ready_rx] = channel<CaptureReady>();
    params.ready_tx = std::move(ready_tx);
    // The parameters are copied into the thread, not moved, because the test still reads their
    // counters below.
    auto thread = ResultThread::spawn("test-control", "spawn", "panicked", [p = params]() mutable { return control_thread_main(std::move(p)); });
    ASSERT_TRUE(thread);
    {
        // The ready message lives in this block only: leaving the block destroys it, and its
        // command sender with it.
        auto ready = ready_rx.recv_for(60s);
        ASSERT_TRUE(ready);
        ASSERT_TRUE(send_rotate_chunk(ready->commands, 1, dir / "mic.wav", dir / "system.wav"));
        // Both tracks must have frames before the sender goes, or the frame counts checked at the
        // end could be zero.
        ASSERT_TRUE(testing_support::eventually(
            [&] { return params.mic_counters->load().samples > 0 && params.system_counters->load().samples > 0; },
            std::chrono::seconds(60)));
    }
    // The first check is that the thread ended in time, the second that it ended with success.
    auto ended = thread->join_for(60s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    for (const char* file : {"mic.wav", "system.wav"}) {
        // Header sizes that agree with the file show that the chunk was properly closed on the way
        // out.
        auto info = read_wav_info(dir / file);
        ASSERT_TRUE(info) << file;
        EXPECT_TRUE(info->sizes_match_file()) << file;
        EXPECT_GT(info->frames(), 0u) << file;
    }
}

// The mic's chunk path lies in a folder that does not exist, so only that file fails to open. The
// capture itself keeps running, which is why a second rotation with a good path is enough to make
// the mic count again.
TEST_F(CaptureControlUnit, AChunkFileThatCannotBeOpenedSilencesOnlyThatTrackUntilTheNextRotation) {
    auto control = CaptureControl::start(params);
    ASSERT_TRUE(control) << control.error().display();
    testing_support::LogCapture log;
    const auto missing = dir / "no-such-folder" / "mic.wav";
    ASSERT_TRUE((*control)->send(cmd::RotateChunk{1, missing, dir / "system1.wav"}));
    // Both tracks get frames alike: once the system track has some, the mic's were dropped.
    EXPECT_TRUE(testing_support::eventually([&] { return params.system_counters->load().samples > 0; }));
    EXPECT_EQ(params.mic_counters->load().samples, 0u);
    ASSERT_TRUE((*control)->send(cmd::RotateChunk{2, dir / "mic2.wav", dir / "system2.wav"}));
    EXPECT_TRUE(testing_support::eventually([&] { return params.mic_counters->load().samples > 0; }));
    ASSERT_TRUE((*control)->stop());
    // Exactly one line: the failure is logged for the rotation, not again for each dropped frame.
    EXPECT_EQ(log.count_prefix("ERROR audio_engine::wasapi open chunk " + missing.string() + ": WAV: "), 1u);
}

TEST_F(CaptureControlUnit, TheVoiceProcessingFlagFollowsTheMicsPath) {
    params.request_os_aec = true;
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        backend->offers_voice_processing = offered;
        // A fresh capture in each round, so the counts below cover one start only.
        testing_support::LogCapture log;
        auto control = CaptureControl::start(params);
        ASSERT_TRUE(control) << control.error().display();
        EXPECT_EQ((*control)->voice_processed(), offered);
        // Without an offer the start still succeeds on the raw path and logs one declined line;
        // with an offer there is none.
        EXPECT_EQ(log.count_prefix("INFO audio_engine::wasapi communications mode declined \u2014 raw capture, software "
                                   "AEC stays on: audio backend not yet implemented on this platform: "),
                  offered ? 0u : 1u);
        EXPECT_TRUE(log.contains(offered ? "INFO audio_engine::wasapi WASAPI mic capture path: OS voice-processed "
                                           "(communications mode, AEC active)"
                                         : "INFO audio_engine::wasapi WASAPI mic capture path: raw"));
        ASSERT_TRUE((*control)->stop());
    }
}

TEST_F(CaptureControlUnit, ASwitchThatTimesOutKeepsThePreviousMicWriting) {
    // Five times the 300 ms ready timeout, so the switch fails while the stream is still opening.
    backend->scripts[other_mic.id].open_delay = 1500ms;
    auto control = CaptureControl::start(params);
    ASSERT_TRUE(control) << control.error().display();
    testing_support::LogCapture log;
    ASSERT_TRUE((*control)->send(cmd::RotateChunk{1, dir / "mic.wav", dir / "system.wav"}));
    ASSERT_TRUE((*control)->send(cmd::SwitchMic{other_mic}));
    // The new mic's start times out and the previous mic is started again; from the failure on, no mic
    // capture runs until the recovered one, so any frame counted after it comes from the previous mic.
    ASSERT_TRUE(log.wait_for("SwitchMic(win): start on usb-mic failed", std::chrono::seconds(60)));
    const auto counted = params.mic_counters->load().samples;
    EXPECT_TRUE(testing_support::eventually([&] { return params.mic_counters->load().samples > counted; },
                                            std::chrono::seconds(60)));
    ASSERT_TRUE((*control)->stop());
    EXPECT_EQ(log.count_prefix("ERROR audio_engine::wasapi SwitchMic(win): start on usb-mic failed \u2014 recovering "
                               "previous mic: WASAPI: tamsu-wasapi-mic: WASAPI init timed out"),
              1u);
}

}  // namespace
}  // namespace audio_engine
