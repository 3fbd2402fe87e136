/*
 * Tests the recording supervisor by feeding it scripted device events on a virtual clock and
 * checking what it asked for, logged and announced. A test sets up a `Rig`, schedules events or
 * actions at fixed offsets with `clock->at`, and then calls `run()`, which executes the supervisor
 * loop on the calling thread until the clock's end. The rig's callbacks append to plain vectors
 * and counters, so results are read after `run()` returns, while settings and scheduled events
 * must be in place before it. State such as the active mic, the paused flag and the echo canceller
 * flag is shared with the supervisor through pointers. The last test differs: it starts a real
 * supervisor thread and sends its event through a channel.
 */
#include "recording/supervision/supervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/virtual_clock.hpp"
#include "testing/log_lines.hpp"

namespace {

using namespace std::chrono_literals;
using audio_engine::CaptureTrack;
using audio_engine::DeviceKey;
using audio_engine::OutputClass;
using audio_engine::SourceInfo;
using recording::RecorderNotice;
using recording_test::VirtualClock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ev = audio_engine::device_event;
namespace notice = recording::notice;

// The key is what `Rig::switched` records and what log lines quote for the active mic; the
// description is what fail-over notices and their log lines show.
SourceInfo mic(std::string key, std::string description) {
    return audio_engine::mic_source(key, description, 48000, 1);
}
const SourceInfo kMicA = mic("mic-a", "Desk Mic");
const SourceInfo kMicB = mic("mic-b", "Headset Mic");
const SourceInfo kMicC = mic("mic-c", "Webcam Mic");
const SourceInfo kMonitor = audio_engine::monitor_source("speakers", "Speakers", 48000, 2);

// A supervisor context over fakes that record what the supervisor asked for, run on a virtual clock.
struct Rig {
    // `end` is the virtual time at which `run()` finishes, so it also limits how many retries or
    // ticks a test can see. The recording starts on mic-a with no replaced mic on record.
    explicit Rig(std::chrono::nanoseconds end = 60s) : clock(std::make_shared<VirtualClock>(end)) {
        active->mic = {kMicA.key.value, std::nullopt, kMicA.id};
    }

    // The callbacks capture `this`, so the rig must stay in place and outlive whatever runs the
    // context.
    recording::supervisor::SupervisorContext context() {
        recording::supervisor::SupervisorContext c;
        // Only the receiver is kept and its sender is destroyed at once, so nothing can arrive on
        // this channel. Virtual-clock tests schedule their events on the clock; the thread test
        // replaces this receiver with a live one.
        c.events = audio_engine::channel<audio_engine::DeviceEvent>().second;
        c.started = VirtualClock::mono_base();
        c.known_devices = known;
        c.active_mic = active;
        c.paused = paused;
        // The request is recorded before the result is returned, so `switched` counts failed
        // attempts too. The callback leaves `active` alone: after a fail-over the supervisor
        // itself updates that record.
        c.switch_mic = [this](const SourceInfo& s) {
            switched.push_back(s.key.value);
            return switch_ok;
        };
        c.reopen_system = [this] {
            // Virtual time, not real time, which lets a test demand an exact moment such as 4 s.
            reopened_at.push_back(clock->elapsed());
            return reopen_ok;
        };
        c.output_change_hook = [this] { ++hooks; };
        c.sink_input_hook = [this](std::uint32_t id) { sink_inputs.push_back(id); };
        // Reads `sources` anew on each call, so an action scheduled on the clock can plug or
        // unplug a mic in the middle of a run.
        c.list_sources = [this] { return sources; };
        c.default_input = [this] { return default_input; };
        c.live_aec_engaged = engaged;
        c.volume_writes = journal;
        c.announce_mic = [this] { ++announcements; };
        c.speaker_output_seen = speaker_seen;
        c.mic_voice_processed = voice_processed;
        c.live_aec_fixed = aec_fixed;
        c.clock = clock;
        return c;
    }

    // Runs the supervisor to the clock's end and collects its notices.
    void run() {
        auto [tx, rx] = audio_engine::channel<RecorderNotice>();
        // The stop flag is never set here, so the loop ends through the clock. Notices stay queued
        // in the channel meanwhile and are drained once the supervisor has returned.
        recording::supervisor::supervisor_main(context(), std::move(tx), std::make_shared<std::atomic<bool>>(false));
        while (auto n = rx.try_recv()) notices.push_back(*n);
    }

    // The supervisor's lines at Info and above.
    std::vector<std::string> supervisor_lines() const {
        std::vector<std::string> out;
        for (auto& l : log.matching("recording::supervisor supervisor: "))
            if (!l.starts_with("DEBUG")) out.push_back(l);
        return out;
    }

    testing_support::LogLines log;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<recording::KnownDevices> known = std::make_shared<recording::KnownDevices>();
    std::shared_ptr<recording::SharedActiveMic> active = std::make_shared<recording::SharedActiveMic>();
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> engaged = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> speaker_seen = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> voice_processed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<recording::VolumeWriteJournal> journal = std::make_shared<recording::VolumeWriteJournal>();
    // With mic-b listed, a fail-over target exists by default. Tests about having nowhere to go
    // must replace this list.
    std::vector<SourceInfo> sources{kMicA, kMicB, kMonitor};
    std::optional<DeviceKey> default_input;
    bool switch_ok = true;
    bool reopen_ok = true;
    bool aec_fixed = false;

    std::vector<std::string> switched;
    std::vector<std::chrono::nanoseconds> reopened_at;
    int hooks = 0;
    int announcements = 0;
    std::vector<std::uint32_t> sink_inputs;
    std::vector<RecorderNotice> notices;
};

// The `NoFrames` cause is what appears in brackets in the expected log lines.
ev::StreamDied system_died() { return {CaptureTrack::System, audio_engine::NoFrames{}}; }

TEST(SupervisorBudget, GrantsThreeRefusesTheFourthLoudlyTheRestSilentlyAndCoolsDownAfter30s) {
    Rig rig(90s);
    // Requests at 0, 1 and 2 s are granted and the one at 3 s is refused with the error and the
    // notice. Those at 20 s and 45 s come 17 s and 25 s after the request before them, so they are
    // refused without a word. The one at 45 s is already 43 s after the last grant, which shows
    // that refused requests also restart the 30 s cool-down.
    for (auto t : {0s, 1s, 2s, 3s, 20s, 45s, 80s}) rig.clock->at(t, system_died());
    rig.run();

    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::ReconnectFailed{CaptureTrack::System}}));
    EXPECT_THAT(rig.log.matching("reconnect attempt"),
                ElementsAre("WARN recording::supervisor supervisor: System died (NoFrames) — reconnect attempt 1 succeeded",
                            "WARN recording::supervisor supervisor: System died (NoFrames) — reconnect attempt 2 succeeded",
                            "WARN recording::supervisor supervisor: System died (NoFrames) — reconnect attempt 3 succeeded",
                            // 80 s is 35 s after the last (refused) request at 45 s: a fresh budget.
                            "WARN recording::supervisor supervisor: System died (NoFrames) — reconnect attempt 1 succeeded"));
    EXPECT_THAT(rig.log.matching("budget exhausted"),
                ElementsAre("ERROR recording::supervisor supervisor: System recovery budget exhausted (NoFrames)"));
    EXPECT_EQ(rig.reopened_at.size(), 4u);
}

// mic-b is available, yet the first attempt reopens mic-a. As the mic does not change, no
// fail-over notice is due.
TEST(SupervisorBudget, MicStreamDeathRebuildsTheSameMicFirst) {
    Rig rig(5s);
    rig.clock->at(0s, ev::StreamDied{CaptureTrack::Mic, audio_engine::StreamError{"device busy"}});
    rig.run();
    EXPECT_THAT(rig.switched, ElementsAre("mic-a"));
    EXPECT_THAT(rig.notices, IsEmpty());
    EXPECT_THAT(rig.log.matching("mic recovery"),
                ElementsAre("WARN recording::supervisor supervisor: mic recovery (Error(\"device busy\")) attempt 1 issued"));
}

// ----- own volume writes, external changes and the deadband -----

struct VolumeCase {
    const char* name;
    std::uint64_t write_at_ms;  // the program's own write of 0.50
    // On the same scale as `write_at_ms`: time since the start of the recording.
    std::chrono::milliseconds event_at;
    float event_volume;
    bool own;
};

class SupervisorOwnVolume : public ::testing::TestWithParam<VolumeCase> {};

// A change matched to the program's own write leaves no trace. Any other change is logged as a new
// baseline and announced once; as no baseline exists yet, the deadband cannot swallow it.
TEST_P(SupervisorOwnVolume, MatchesOnlyRecentNearbyWritesOfTheSameMic) {
    const auto& c = GetParam();
    Rig rig(5s);
    rig.journal->record({kMicA.id, 0.50f, c.write_at_ms});
    rig.clock->at(c.event_at, ev::VolumeChanged{kMicA.key, c.event_volume, false});
    rig.run();
    EXPECT_EQ(rig.announcements, c.own ? 0 : 1);
    EXPECT_EQ(rig.log.matching("re-baselining").size(), c.own ? 0u : 1u);
    EXPECT_THAT(rig.notices, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupervisorOwnVolume,
    ::testing::Values(VolumeCase{"within_window", 1000, 2900ms, 0.62f, true},
                      VolumeCase{"window_edge", 1000, 3000ms, 0.62f, true},
                      VolumeCase{"too_old", 1000, 3100ms, 0.62f, false},
                      VolumeCase{"too_far", 1000, 1500ms, 0.68f, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SupervisorVolume, DeadbandIgnoresSmallDriftAndReBaselinesFromFiveHundredths) {
    Rig rig(5s);
    rig.clock->at(100ms, ev::VolumeChanged{kMicA.key, 0.50f, false});
    rig.clock->at(200ms, ev::VolumeChanged{kMicA.key, 0.54f, false});
    rig.clock->at(300ms, ev::VolumeChanged{kMicA.key, 0.55f, false});
    rig.clock->at(400ms, ev::VolumeChanged{kMicB.key, 0.10f, false});  // not the active mic
    rig.run();
    EXPECT_EQ(rig.announcements, 2);
    EXPECT_THAT(
        rig.log.matching("external volume change"),
        ElementsAre(
            "INFO recording::supervisor supervisor: external volume change on active mic (0.50) — re-baselining",
            "DEBUG recording::supervisor supervisor: external volume change on active mic (0.54) within deadband of "
            "baseline (0.50) — ignored",
            "INFO recording::supervisor supervisor: external volume change on active mic (0.55) — re-baselining"));
}

// A mute must not store its volume of 0.0 as the baseline. If it did, the later 0.52 would look
// like a large change and be announced; against the kept 0.50 it is only 0.02 away, so the count
// stays at the one announcement from 100 ms.
TEST(SupervisorVolume, ExternalMuteRaisesANoticeEachTimeAndKeepsTheBaseline) {
    Rig rig(5s);
    rig.clock->at(100ms, ev::VolumeChanged{kMicA.key, 0.50f, false});
    rig.clock->at(200ms, ev::VolumeChanged{kMicA.key, 0.0f, true});
    rig.clock->at(300ms, ev::VolumeChanged{kMicA.key, 0.0f, true});
    rig.clock->at(400ms, ev::VolumeChanged{kMicA.key, 0.52f, false});  // still inside the old baseline's deadband
    rig.run();
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicMutedExternally{}},
                                         RecorderNotice{notice::MicMutedExternally{}}));
    EXPECT_EQ(rig.log.matching("muted outside Tamsu").size(), 2u);
    EXPECT_EQ(rig.announcements, 1);
}

// ----- wake from sleep -----

struct WakeCase {
    const char* name;
    // How far the wall clock moves while the monotonic clock runs on as normal, which is how a
    // sleep looks to the supervisor.
    std::chrono::milliseconds wall_jump;
    bool woke;
};

class SupervisorWake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(SupervisorWake, AWallClockLeadOfFiveSecondsIsAWake) {
    const auto& c = GetParam();
    Rig rig(10s);
    // The jump itself sends no event; the supervisor has to find it by comparing the two clocks.
    rig.clock->at(3500ms, [&] { rig.clock->jump_wall(c.wall_jump); });
    rig.run();
    if (!c.woke) {
        EXPECT_THAT(rig.log.matching("woke"), IsEmpty());
        EXPECT_THAT(rig.switched, IsEmpty());
        EXPECT_THAT(rig.reopened_at, IsEmpty());
        return;
    }
    EXPECT_THAT(rig.log.matching("post-wake").size(), 2u);
    // The exact sequence matters: the mic is restarted before the system stream, and neither
    // restart is logged as a budgeted recovery attempt.
    EXPECT_THAT(rig.supervisor_lines(),
                ElementsAre("INFO recording::supervisor supervisor: SystemWoke { gap: 5000ms }",
                            "WARN recording::supervisor supervisor: system woke after a 5s gap — restarting streams",
                            "INFO recording::supervisor supervisor: post-wake mic restart ok",
                            "INFO recording::supervisor supervisor: post-wake system reopen ok"));
    EXPECT_THAT(rig.switched, ElementsAre("mic-a"));  // rebuilt on the same mic: no fail-over notice
    EXPECT_THAT(rig.notices, IsEmpty());
}

// The threshold includes 5000 ms itself, while 4900 ms passes as ordinary drift. A wall clock set
// back by an hour gives a negative lead and must not count as a sleep.
INSTANTIATE_TEST_SUITE_P(Cases, SupervisorWake,
                         ::testing::Values(WakeCase{"gap_4_9s", 4900ms, false}, WakeCase{"gap_5s", 5000ms, true},
                                           WakeCase{"clock_set_back", -3600000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The deaths at 0 to 3 s use up the budget. The one at 9 s is only 6 s after the last request, too
// soon for the cool-down, so a second "attempt 1" can only come from the wake. It also shows that
// the post-wake reopen did not use up a grant.
TEST(SupervisorWake, AWakeResetsExhaustedBudgets) {
    Rig rig(20s);
    for (auto t : {0s, 1s, 2s, 3s}) rig.clock->at(t, system_died());
    rig.clock->at(6500ms, [&] { rig.clock->jump_wall(10s); });
    rig.clock->at(9s, system_died());
    rig.run();
    EXPECT_EQ(rig.log.matching("reconnect attempt 1 succeeded").size(), 2u);
}

// ----- the active mic vanishes -----

TEST(SupervisorVanishedMic, FailsOverAtOnceWithoutABudgetAndPrefersTheReplacedMicOverTheDefault) {
    Rig rig(10s);
    rig.sources = {kMicB, kMicC, kMonitor};  // mic-a is gone
    // At the first removal no mic has been replaced yet, so the default decides: mic-c wins
    // although mic-b is listed before it.
    rig.default_input = kMicC.key;
    rig.clock->at(0s, ev::DeviceRemoved{kMicA.key});
    // mic-a comes back; later the current mic (mic-c, the default) vanishes: back to the replaced mic-a.
    rig.clock->at(2s, [&] { rig.sources = {kMicA, kMicB, kMonitor}; });
    // By now mic-c has left the list and mic-a, recorded as the replaced mic by the first
    // fail-over, is back in it, so the recording returns there.
    rig.clock->at(3s, ev::DeviceRemoved{kMicC.key});
    rig.run();

    EXPECT_THAT(rig.switched, ElementsAre("mic-c", "mic-a"));
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicFailedOver{"Webcam Mic", kMicC.id}},
                                         RecorderNotice{notice::MicFailedOver{"Desk Mic", kMicA.id}}));
    EXPECT_THAT(rig.log.matching("vanished"),
                ElementsAre("WARN recording::supervisor supervisor: active mic 'mic-a' vanished — failed over to 'Webcam Mic'",
                            "WARN recording::supervisor supervisor: active mic 'mic-c' vanished — failed over to 'Desk Mic'"));
    // Each fail-over stores the mic it left as the replaced one, so the pair has swapped. The
    // numeric id must move along with the key, because entries in the volume journal identify a
    // mic by that number.
    const auto now = rig.active->snapshot();
    EXPECT_EQ(now.id, "mic-a");
    EXPECT_EQ(now.replaced_id, "mic-c");
    EXPECT_EQ(now.numeric_id, kMicA.id);
}

TEST(SupervisorVanishedMic, WithNoOtherMicOnlyReconnectFailed) {
    Rig rig(3s);
    // A monitor source is listed but is no fail-over target, so no switch is even attempted.
    rig.sources = {kMonitor};
    rig.clock->at(0s, ev::DeviceRemoved{kMicA.key});
    rig.run();
    EXPECT_THAT(rig.switched, IsEmpty());
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::ReconnectFailed{CaptureTrack::Mic}}));
}

TEST(SupervisorVanishedMic, WhilePausedNothingButBookkeeping) {
    Rig rig(3s);
    rig.paused->store(true);
    // mic-b would be a valid target, so the absence of a switch is due to the pause alone.
    rig.sources = {kMicB, kMonitor};
    rig.clock->at(0s, ev::DeviceRemoved{kMicA.key});
    rig.clock->at(100ms, ev::StreamDied{CaptureTrack::Mic, audio_engine::TargetGone{}});
    rig.clock->at(200ms, system_died());
    rig.run();
    EXPECT_THAT(rig.switched, IsEmpty());
    EXPECT_THAT(rig.reopened_at, IsEmpty());
    EXPECT_THAT(rig.notices, IsEmpty());
    // The map is guarded by its own mutex; a shared lock is enough for reading.
    std::shared_lock lock(rig.known->mutex);
    EXPECT_FALSE(rig.known->map.contains(kMicA.key));
}

// ----- silence, dead air and the held mic -----

TEST(SupervisorHeldMic, ThirdAttemptWithoutAnotherMicHoldsRebuildsEvery15sUntilTheSignalReturns) {
    // The run lasts past 34.5 s, when a second held rebuild would fall due if the returning signal
    // at 30 s had not ended the hold.
    Rig rig(40s);
    rig.sources = {kMicA, kMonitor};
    rig.clock->at(0s, ev::DeadAirStarted{CaptureTrack::Mic});
    rig.clock->at(30s, ev::SilenceEnded{CaptureTrack::Mic});
    rig.run();

    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicDeadAir{}}, RecorderNotice{notice::MicRetrying{}},
                                         RecorderNotice{notice::MicRecovered{}}));
    EXPECT_THAT(
        rig.log.matching("mic recovery (silent while streaming)"),
        ElementsAre("WARN recording::supervisor supervisor: mic recovery (silent while streaming) attempt 1 issued",
                    "WARN recording::supervisor supervisor: mic recovery (silent while streaming) attempt 2 issued",
                    "WARN recording::supervisor supervisor: mic recovery (silent while streaming) attempt 3 issued"));
    EXPECT_THAT(rig.log.matching("no physical mic"),
                ElementsAre("WARN recording::supervisor supervisor: no physical mic to fail over to — staying on "
                            "'mic-a', retrying every 15s"));
    // Held from about 4.5 s: rebuilds near 19.5 s only; the signal returns at 30 s.
    EXPECT_THAT(rig.log.matching("held-mic retry"),
                ElementsAre("INFO recording::supervisor supervisor: held-mic retry rebuild issued"));
    EXPECT_THAT(rig.log.matching("signal is back"),
                ElementsAre("INFO recording::supervisor supervisor: held mic recovered — signal is back"));
    // Three recovery attempts plus one held rebuild, each on mic-a since no other mic is listed.
    EXPECT_EQ(rig.switched.size(), 4u);
    for (const auto& s : rig.switched) EXPECT_EQ(s, "mic-a");
}

TEST(SupervisorHeldMic, HeldMicThatIsNotListedWaits) {
    Rig rig(25s);
    rig.sources = {kMicA, kMonitor};
    rig.clock->at(0s, ev::SilenceStarted{CaptureTrack::Mic});
    // mic-a disappears from the list without a removal event, so this is not treated as a vanished
    // mic; the held retry finds out when it looks the mic up.
    rig.clock->at(8s, [&] { rig.sources = {kMonitor}; });
    rig.run();
    EXPECT_THAT(rig.log.matching("not enumerable"),
                ElementsAre("WARN recording::supervisor supervisor: held-mic retry — 'mic-a' not enumerable, waiting"));
    // Unlike dead air, the start of silence raises no notice of its own; the first one comes when
    // the hold begins. The 25 s run has room for one retry at the 15 s interval, hence a single
    // warning.
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicRetrying{}}));
}

TEST(SupervisorSilence, DeadAirTooSoonAfterARecoveredBoutRaisesButDoesNotRecover) {
    Rig rig(215s);
    rig.clock->at(0s, ev::DeadAirStarted{CaptureTrack::Mic});
    rig.clock->at(1200ms, ev::DeadAirEnded{CaptureTrack::Mic});  // one recovery ran at the 1 s tick
    // The first bout ended 198.8 s earlier, which still counts as too recent. The user is told
    // about the dead air again, but the mic is not rebuilt, so `switched` keeps its single entry
    // from the first bout.
    rig.clock->at(200s, ev::DeadAirStarted{CaptureTrack::Mic});
    rig.run();
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicDeadAir{}}, RecorderNotice{notice::MicRecovered{}},
                                         RecorderNotice{notice::MicDeadAir{}}));
    EXPECT_THAT(rig.log.matching("previous bout too recent"),
                ElementsAre("WARN recording::supervisor supervisor: mic silence recovery suppressed — previous bout "
                            "too recent"));
    EXPECT_EQ(rig.switched.size(), 1u);
}

TEST(SupervisorSilence, DeadAirEndedDuringSilenceIsNotARecoveryAndQuietIsOnlyReportedOutsideABout) {
    // Three seconds end the run before a third recovery attempt, which would put the only mic on
    // hold and add a retrying notice.
    Rig rig(3s);
    rig.sources = {kMicA, kMonitor};
    rig.clock->at(0ms, ev::QuietStarted{CaptureTrack::Mic});
    rig.clock->at(100ms, ev::SilenceStarted{CaptureTrack::Mic});
    rig.clock->at(200ms, ev::DeadAirStarted{CaptureTrack::Mic});  // a bout is already active: no notice
    rig.clock->at(300ms, ev::QuietStarted{CaptureTrack::Mic});
    // The bout began as silence, so the end of dead air alone does not close it: samples may flow
    // again while the signal is still silent.
    rig.clock->at(400ms, ev::DeadAirEnded{CaptureTrack::Mic});
    // The very quiet notice concerns the mic only; the same event on the system track raises
    // nothing. The one expected notice therefore stems from the event at 0 ms, before the bout.
    rig.clock->at(500ms, ev::QuietStarted{CaptureTrack::System});
    rig.run();
    EXPECT_THAT(rig.notices, ElementsAre(RecorderNotice{notice::MicVeryQuiet{}}));
    EXPECT_THAT(rig.log.matching("signal is back"), IsEmpty());
}

TEST(SupervisorSilence, VoiceProcessedMicIsNeverVeryQuiet) {
    Rig rig(2s);
    // The same event raises a notice in the test above; this flag is the only reason it does not
    // here.
    rig.voice_processed->store(true);
    rig.clock->at(0ms, ev::QuietStarted{CaptureTrack::Mic});
    rig.run();
    EXPECT_THAT(rig.notices, IsEmpty());
}

// ----- the default output's class -----

struct OutputCase {
    const char* name;
    bool fixed;
};

class SupervisorOutput : public ::testing::TestWithParam<OutputCase> {};

// Three output moves within a second must lead to one reopen, not three, while the echo canceller
// follows each move at once. With the canceller fixed, its flag is left alone but the reopen still
// takes place.
TEST_P(SupervisorOutput, ClassChangesSwitchTheLiveEchoCancellerUnlessFixedAndAlwaysReopenOnAQuietTick) {
    Rig rig(8s);
    rig.aec_fixed = GetParam().fixed;
    std::vector<bool> engaged_after;
    auto note = [&] { engaged_after.push_back(rig.engaged->load()); };
    rig.clock->at(0ms, ev::DefaultOutputChanged{DeviceKey("phones"), OutputClass::Headphone});
    // The flag is sampled 1 ms after each move, once the supervisor has handled it, as its final
    // value alone would not show that it was on in between.
    rig.clock->at(1ms, note);
    rig.clock->at(500ms, ev::DefaultOutputChanged{DeviceKey("speakers"), OutputClass::Speaker});
    rig.clock->at(501ms, note);
    rig.clock->at(1000ms, ev::DefaultOutputChanged{DeviceKey("phones"), OutputClass::Headphone});
    rig.clock->at(1001ms, note);
    // Events every half second leave no quiet second for the deferred reopen.
    for (auto t = 1500ms; t <= 3000ms; t += 500ms) rig.clock->at(t, ev::VolumeChanged{kMicB.key, 0.3f, false});
    rig.run();

    ASSERT_EQ(rig.reopened_at.size(), 1u);
    // The last event comes at 3 s, so the first full second without events ends at 4 s.
    EXPECT_EQ(rig.reopened_at[0], 4s);
    EXPECT_EQ(rig.hooks, 1);
    EXPECT_THAT(rig.log.matching("system reopen"),
                ElementsAre("INFO recording::supervisor supervisor: default output moved — system reopen succeeded"));
    if (GetParam().fixed) {
        EXPECT_THAT(engaged_after, ElementsAre(false, false, false));
        EXPECT_FALSE(rig.speaker_seen->load());
        EXPECT_THAT(rig.log.matching("live AEC"), IsEmpty());
    } else {
        // The first move to headphones finds the canceller already off, so it logs nothing; only
        // real changes of the flag produce a line.
        EXPECT_THAT(engaged_after, ElementsAre(false, true, false));
        // Stays set after the return to headphones: it records that a speaker was in use at some
        // point, not the current output.
        EXPECT_TRUE(rig.speaker_seen->load());
        EXPECT_THAT(rig.log.matching("live AEC"),
                    ElementsAre("INFO recording::supervisor supervisor: live AEC engaged (default output now Speaker)",
                                "INFO recording::supervisor supervisor: live AEC disengaged (default output now Headphone)"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SupervisorOutput,
                         ::testing::Values(OutputCase{"automatic", false}, OutputCase{"overridden", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- the thread -----

TEST(SupervisorThread, RunsOnTheSystemClockAndStopsPromptly) {
    auto [events_tx, events_rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    // Declared before the handle and so destroyed after it, which matters because the context's
    // callbacks point into the rig. Here they run on the supervisor's thread, and the rig's
    // vectors have no lock, so the checks use the log and the notice channel.
    Rig rig;
    auto ctx = rig.context();
    ctx.events = std::move(events_rx);
    // Without a clock the supervisor runs on real time, so nothing below can depend on exact
    // moments.
    ctx.clock = nullptr;
    auto [ntx, nrx] = audio_engine::channel<RecorderNotice>();
    auto handle = recording::supervisor::spawn_supervisor(std::move(ctx), std::move(ntx), std::move(nrx), events_tx);
    ASSERT_TRUE(handle.has_value());
    // mic-a is still in `sources` when its removal is reported; it must be passed over as a
    // target, which leaves mic-b.
    events_tx.send(ev::DeviceRemoved{kMicA.key});
    // Waits for the other thread to act. The check after it does not wait, so it relies on the
    // notice being queued by the time this line is logged.
    ASSERT_TRUE(rig.log.wait_for("vanished"));
    EXPECT_EQ(handle->notices().try_recv(), RecorderNotice(notice::MicFailedOver{"Headset Mic", kMicB.id}));
    const auto begin = std::chrono::steady_clock::now();
    handle->stop();
    // The limit leaves room for a 1 s tick to run out before the thread sees the stop request.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

}  // namespace
