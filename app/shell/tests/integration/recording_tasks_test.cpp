// The live event forwarder and the device-notice drain on the shared runtime, with a recorder around a
// folder standing in for the active recording.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <limits>
#include <optional>

#include "app_core/bt_prefs.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "testing/eventually.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = app_core::commands::recording;
namespace update = recording::live_pipeline::update;
namespace notice = recording::notice;
using namespace std::chrono_literals;
using audio_engine::CaptureTrack;
using nlohmann::json;
using tamsu_app::test::ShellApp;

// Puts a recording in the shared slot for a test and clears it away again. Member order matters: s
// is declared first because root is built from s.profile(), and the destructor body runs while all
// three members still exist, so running tasks can still use the app and the folder.
struct Tasks {
    Tasks() {
        s.app.manage(handle);
        s.app.manage(std::make_shared<tamsu_app::RecordingTaskTiming>(tamsu_app::RecordingTaskTiming{100ms, 60s, 300}));
        fs::create_directories(root);
        auto lock = handle->lock();
        // The slot is reached through the lock, which is held until the constructor returns.
        handle->slot(lock) = rec::ActiveRecording{
            std::make_unique<rec::Recorder>(recording::recorder::SessionFolder{{}, root}, nullptr), "off", 1700000000};
    }
    ~Tasks() {
        (void)handle->take();
        // The recording is taken out first because the notice drain keeps running while one is
        // held. With the slot still full, this wait could only run into its limit.
        EXPECT_TRUE(tamsu_app::wait_recording_tasks(10s));
    }
    // Sends EVENTS, closes the channel and waits for the forwarder to end.
    void forward(std::vector<recording::live_pipeline::LiveUpdate> events) {
        // Nothing reads the channel while it is being filled, so a batch must fit in its 16
        // places; the largest here is six.
        auto [tx, rx] = live_asr::make_standalone_channel<recording::live_pipeline::LiveUpdate>(16);
        for (auto& e : events) ASSERT_TRUE(tx.try_send(std::move(e)));
        std::promise<void> ended;
        // Closing the sender before the forwarder starts means that every event it delivers was
        // already queued in a closed channel. The closing is also what lets it end.
        tx.reset();
        tamsu_app::spawn_live_event_forwarder(s.app, std::move(rx), [&] { ended.set_value(); });
        ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    }

    ShellApp s;
    std::shared_ptr<rec::ActiveRecordingHandle> handle = std::make_shared<rec::ActiveRecordingHandle>();
    fs::path root = s.profile() / "sessions" / "s-1";
};

TEST(LiveEventForwarder, EachKindBecomesItsEventAndQueuedEventsOutliveTheChannel) {
    Tasks t;
    testing_support::LogLines log(logging::Level::Info);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // JSON has no NaN, so the first peak must arrive as null. The other floats, 0.25 and 0.5, are
    // exact in binary and print without rounding digits.
    t.forward({{CaptureTrack::Mic, {update::MicLevel{nan}}},
               {CaptureTrack::Mic, {update::MicLevel{0.25f}}},
               {CaptureTrack::Mic, {update::MicSilent{12000}}},
               {CaptureTrack::System, {update::Final{1200, 2300, "Budget", 0.5f}}},
               {CaptureTrack::Mic, {update::PossibleMissedSpeech{5, 9}}},
               {CaptureTrack::Mic, {update::Error{"decoder failed"}}}});
    EXPECT_EQ(t.s.payloads_of("recording:mic-level"), (std::vector<std::string>{R"({"peak":null})", R"({"peak":0.25})"}));
    EXPECT_EQ(t.s.payloads_of("recording:mic-silent"), std::vector<std::string>{R"({"elapsed_ms":12000})"});
    // Payloads are compared as text, so key order counts: track comes before kind, while the keys
    // inside kind are sorted by name. Three different updates share this one event and are told
    // apart by type.
    EXPECT_EQ(t.s.payloads_of("transcript:segment"),
              (std::vector<std::string>{
                  R"({"track":"system","kind":{"confidence":0.5,"end_ms":2300,"start_ms":1200,"text":"Budget","type":"final"}})",
                  R"({"track":"mic","kind":{"end_ms":9,"start_ms":5,"type":"possible_missed_speech"}})",
                  R"({"track":"mic","kind":{"message":"decoder failed","type":"error"}})"}));
    EXPECT_EQ(log.matching("live event forwarder: mic silent after 12000ms").size(), 1u);
    const auto lines = log.lines();
    // front() and back() are undefined on an empty vector, so an empty log has to stop the test
    // here.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO tamsu_app live event forwarder: started");
    EXPECT_EQ(lines.back(), "INFO tamsu_app live event forwarder: exited");
}

TEST(LiveEventForwarder, AnEngineSwitchRelabelsTheRecordingAndSendsItsSnapshot) {
    Tasks t;
    t.forward({{CaptureTrack::Mic, {update::EngineSwitched{"whisper"}}}});
    const auto snapshot = rec::recording_snapshot(*t.handle);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->live_mode_label, "whisper");
    // The expected text is the handle's own snapshot after the forwarder has ended, so the page
    // must have been sent the state that the switch left behind.
    EXPECT_EQ(t.s.payloads_of("recording:snapshot"), std::vector<std::string>{snapshot->serialize()});
    EXPECT_TRUE(t.s.payloads_of("transcript:segment").empty());

    (void)t.handle->take();
    t.forward({{CaptureTrack::Mic, {update::EngineSwitched{"parakeet"}}}});
    // Payloads add up over both forward calls, so the 1 is the snapshot from the first switch.
    EXPECT_EQ(t.s.payloads_of("recording:snapshot").size(), 1u) << "a switch after the stop changes and sends nothing";
}

TEST(NoticeDrain, NoticesBecomeWarningsInOrderAndTheCodecFallbackAPreference) {
    Tasks t;
    testing_support::LogLines log(logging::Level::Info);
    // Four notices go in and three warnings come out. The codec notice sends no warning and shows
    // up only in the log and the preference file.
    tamsu_app::forward_notices(t.s.app, {notice::MicFailedOver{"Headset", 7}, notice::ReconnectFailed{CaptureTrack::System},
                                         notice::MicDeadAir{}, notice::CodecDownshifted{"aa_bb"}});
    EXPECT_EQ(t.s.payloads_of("audio-warning"),
              (std::vector<std::string>{R"({"kind":"mic-failed-over","to":"Headset","id":7})", R"({"kind":"reconnect-failed","track":"System"})",
                                        R"({"kind":"mic-dead-air"})"}));
    EXPECT_EQ(log.matching("audio notice -> frontend: MicFailedOver { to: \"Headset\", id: 7 }").size(), 1u);
    EXPECT_EQ(log.matching("bt prefs: aa_bb pinned to CVSD on this machine").size(), 1u);
    EXPECT_TRUE(app_core::bt_prefs::prefers_cvsd(t.s.profile(), "aa_bb"));
    const auto prefs = app_core::bt_prefs::prefs_path(t.s.profile());
    // Time and text are both kept because a rewrite with the same content would leave the text
    // equal and show only in the file time.
    const auto written = fs::last_write_time(prefs);
    const auto text = testing_support::read_file(prefs);
    tamsu_app::forward_notices(t.s.app, {notice::CodecDownshifted{"aa_bb"}});
    EXPECT_EQ(fs::last_write_time(prefs), written);
    EXPECT_EQ(testing_support::read_file(prefs), text);
    EXPECT_EQ(t.s.payloads_of("audio-warning").size(), 3u);
}

// Counted in looks, not time: a busy machine may stretch a period, never add one.
TEST(NoticeDrain, EndsAtTheFirstLookAfterTheRecordingsTakeOut) {
    Tasks t;
    // Looks are counted from log lines, so this test captures down to Debug where the others stop
    // at Info.
    testing_support::LogLines log(logging::Level::Debug);
    auto looks = [&] { return log.matching("notice drain: looking").size(); };
    std::promise<void> ended;
    tamsu_app::spawn_notice_drain(t.s.app, t.root, [&] { ended.set_value(); });
    auto future = ended.get_future();
    // A second look shows that the drain went through a whole period and carried on with the
    // recording still held.
    ASSERT_TRUE(testing_support::eventually([&] { return looks() >= 2; }));
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout) << "runs while the recording is held";
    std::optional<rec::ActiveRecording> taken;
    std::size_t before = 0;
    {
        // Counting and emptying share one hold of the lock, so a look that needs the slot cannot
        // fall between them. If before is 2, the count must end at 3.
        auto lock = t.handle->lock();
        before = looks();
        taken = std::move(t.handle->slot(lock));
        // Moving from an optional leaves it engaged with a moved-from value, so the slot counts as
        // empty only after this reset. The recording itself lives on in taken and is not destroyed
        // under the lock.
        t.handle->slot(lock).reset();
    }
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << "the drain did not end";
    EXPECT_EQ(looks() - before, 1u) << "the drain waited another period after the take-out";
    EXPECT_EQ(log.matching("notice drain: exited").size(), 1u);
}

TEST(NoticeDrain, TheToolFormReadsEveryKind) {
    for (const char* line : {R"({"kind":"mic-failed-over","to":"X","id":3})", R"({"kind":"reconnect-failed","track":"Mic"})",
                             R"({"kind":"system-audio-recovered"})"}) {
        auto n = tamsu_app::parse_notice(json::parse(line));
        // The streamed error is evaluated only when the check fails, which is the only time an
        // error exists to read.
        ASSERT_TRUE(n) << n.error();
        // Parsing a line and dumping its warning must give back the same text, key order included.
        EXPECT_EQ(tamsu_app::audio_warning_payload(*n)->dump(), line);
    }
    // The codec notice is never sent as a warning by forward_notices, so only the parsed
    // alternative is checked, without a round trip.
    EXPECT_TRUE(std::holds_alternative<notice::CodecDownshifted>(*tamsu_app::parse_notice(json::parse(R"({"kind":"codec-downshifted","mac_stem":"x"})"))));
    EXPECT_EQ(tamsu_app::parse_notice(json::parse(R"({"kind":"mic-gone"})")).error(), "unknown notice kind `mic-gone`");
}

}  // namespace
