// The preview mic meters against a sound server of the test's own: levels of the source, one entry per
// request id, the failure path with the real error, and the release that a recording start waits on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "app_core/commands/settings/settings.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "testing/log_lines.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using audio_engine::AudioEngineError;
using audio_engine::EngineResult;
using nlohmann::json;
using tamsu_app::LevelWindow;
using tamsu_app::MicMeterRegistry;
using tamsu_app::test::ShellApp;

// A sound server with one 16 kHz mono microphone that hears a constant level. Its streams deliver audio at
// the pace of the read's wait, can be made to hang in a read (a device that does not let go) or to fail after
// their first packet, and count how many were opened and closed.
class FakeSoundServer final : public audio_engine::CaptureBackend {
public:
    std::vector<audio_engine::SourceInfo> sources{audio_engine::mic_source("desk_mic", "Desk Mic", 16000, 1)};
    // The meter threads read these fields without the mutex, so a test sets them before it starts
    // a meter.
    std::optional<AudioEngineError> list_error, open_error, stream_error;
    float level = 0.5f;

    std::uint32_t mic_id() const { return sources.front().id; }
    int opened() const { return opened_.load(); }
    int closed() const { return closed_.load(); }
    // Streams blocked in a read right now, held by hang(true).
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The flag changes under the mutex so that a reader cannot miss the change between testing it
    // and going to sleep. The notify comes after the unlock, so woken readers don't run straight
    // into a held lock.
    void hang(bool on) {
        {
            std::lock_guard lock(mutex_);
            hanging_ = on;
        }
        released_.notify_all();
    }

    EngineResult<std::vector<audio_engine::SourceInfo>> list_sources() override {
        if (list_error) return std::unexpected(*list_error);
        return sources;
    }
    EngineResult<audio_engine::OutputClass> default_output_class() override { return audio_engine::OutputClass::Speaker; }
    std::optional<audio_engine::DeviceKey> default_input() override { return sources.front().key; }
    EngineResult<float> read_mic_volume(std::uint32_t) override { return 1.0f; }
    EngineResult<void> write_mic_volume(std::uint32_t, float) override { return {}; }
    EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(audio_engine::DeviceEventSender) override {
        return std::unexpected(AudioEngineError::not_implemented("fake topology"));
    }
    EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(const audio_engine::SourceInfo&) override {
        // A refused open is not counted, so opened() and closed() still agree after a failure in
        // which no stream came to be.
        if (open_error) return std::unexpected(*open_error);
        ++opened_;
        return std::make_unique<Stream>(*this);
    }

private:
    class Stream final : public audio_engine::CaptureStream {
    public:
        explicit Stream(FakeSoundServer& server) : server_(server) {}
        // closed() goes up when the owner destroys the stream, which is the moment the fake device
        // counts as released.
        ~Stream() override { ++server_.closed_; }
        std::uint32_t sample_rate() const override { return 16000; }
        std::uint16_t channels() const override { return 1; }
        EngineResult<std::size_t> read(std::chrono::milliseconds max_wait, const audio_engine::PacketHandler& on_packet) override {
            {
                std::unique_lock lock(server_.mutex_);
                if (server_.hanging_) {
                    // held_ changes under the same mutex that the wait gives up, so a test that
                    // sees held() == 2 knows both streams have entered the wait. hang(false) lets
                    // them carry on with a normal read.
                    ++server_.held_;
                    server_.released_.wait(lock, [&] { return !server_.hanging_; });
                    --server_.held_;
                }
            }
            // The first packet gets through before the error, so this case fails in a running
            // stream and not at opening.
            if (server_.stream_error && packets_ > 0) return std::unexpected(*server_.stream_error);
            std::this_thread::sleep_for(max_wait);
            // At 16 kHz one millisecond is 16 samples, so a wait of 20 ms yields 320. The floor of
            // 16 keeps the packet from being empty when the wait is zero.
            const std::vector<float> samples(std::max<std::size_t>(16, static_cast<std::size_t>(max_wait.count()) * 16), server_.level);
            on_packet({samples, 0});
            ++packets_;
            return 1;
        }

    private:
        // A plain reference: the server has to outlive its streams. The fixture holds it in a
        // shared_ptr and shuts the meters down in TearDown, before its members are destroyed.
        FakeSoundServer& server_;
        std::size_t packets_ = 0;
    };

    std::atomic<int> opened_{0}, closed_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool hanging_ = false;
    int held_ = 0;
};

// The registry is one instance for the whole process, so entries left by one test would be counted
// in the next. The temporary lock lasts to the end of the statement and covers the read of the
// size.
std::size_t registered() { return MicMeterRegistry::instance().lock().entries().size(); }
bool registered(const std::string& id) { return MicMeterRegistry::instance().lock().entries().contains(id); }

class MicMeter : public ::testing::Test {
protected:
    void SetUp() override { s.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(server)); }
    void TearDown() override {
        // A test that stops early at an ASSERT may leave streams blocked in a read. They must be
        // let go first, or the shutdown on the next line could not finish cleanly.
        server->hang(false);
        EXPECT_TRUE(tamsu_app::shutdown_mic_meters());
        // The cached microphone id lives outside the fixture and would otherwise carry over into
        // the next test.
        app_core::commands::settings::clear_mic_id_cache();
    }
    std::size_t levels_of(const std::string& id) const { return s.payloads_of("mic-level:" + id).size(); }
    bool wait_levels(const std::string& id, std::size_t n) {
        return eventually([&] { return levels_of(id) >= n; });
    }
    // Goes through the dispatcher and returns its answer, so the JSON arguments are tested too.
    // Several tests call tamsu_app::start_mic_meter directly where only the meter's behaviour
    // matters.
    std::string start(const std::string& id, std::uint32_t source) {
        return s.run("start_mic_meter", json{{"requestId", id}, {"sourceId", source}}.dump());
    }

    ShellApp s;
    std::shared_ptr<FakeSoundServer> server = std::make_shared<FakeSoundServer>();
};

TEST(LevelWindow, MeasuresTheRmsOfTheLastSpanWithChannelsAveraged) {
    auto sine = [](std::size_t n, float amplitude) {
        std::vector<float> v(n);
        // The 1600 samples hold 44 whole periods of 440 Hz, and the last 800 hold 22. With no
        // partial period in the span, the RMS is the amplitude divided by the square root of 2,
        // about 0.354 for 0.5.
        for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * i / 16000.0f);
        return v;
    };
    auto interleave = [](float left, float right, std::size_t frames) {
        std::vector<float> v;
        for (std::size_t i = 0; i < frames; ++i) v.insert(v.end(), {left, right});
        return v;
    };
    auto then = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::vector<float> samples;
        float expected;
    };
    // Channels are averaged before squaring, so 0.5 and -0.5 cancel to 0, where an RMS over all
    // samples would give 0.5. A half-full span is divided by what it holds: 400 samples of 0.5
    // give 0.5, while dividing by the full 800 would give about 0.354. A level of 2.0 is capped at
    // 1.0.
    const Case cases[] = {
        {"silence", 1, std::vector<float>(800, 0.0f), 0.0f},
        {"constant", 1, std::vector<float>(800, 0.5f), 0.5f},
        {"sine", 1, sine(1600, 0.5f), 0.5f / std::numbers::sqrt2_v<float>},
        {"stereo in phase", 2, interleave(0.25f, 0.25f, 800), 0.25f},
        {"stereo in opposite phase", 2, interleave(0.5f, -0.5f, 800), 0.0f},
        {"loud audio older than the span", 1, then(std::vector<float>(800, 1.0f), std::vector<float>(800, 0.0f)), 0.0f},
        {"a span not yet full", 1, std::vector<float>(400, 0.5f), 0.5f},
        {"over full scale", 1, std::vector<float>(800, 2.0f), 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 50 ms at 16000 Hz is a span of 800 frames. The case with older loud audio pushes 1600,
        // so the first 800 must have dropped out entirely.
        LevelWindow window(16000, c.channels, 50ms);
        EXPECT_TRUE(window.empty());
        window.push(c.samples);
        EXPECT_FALSE(window.empty());
        EXPECT_NEAR(window.rms(), c.expected, 1e-3);
    }
}

TEST_F(MicMeter, AStartedMeterEmitsTheSourcesLevelUntilStopped) {
    EXPECT_EQ(start("r1", server->mic_id()), "null");
    ASSERT_TRUE(wait_levels("r1", 3));
    // 0.5 and its square 0.25 are exact in binary floating point, so a constant level can be
    // compared as text without a tolerance.
    for (const auto& payload : s.payloads_of("mic-level:r1")) EXPECT_EQ(payload, R"({"rms":0.5})");
    EXPECT_TRUE(registered("r1"));

    EXPECT_EQ(s.run("stop_mic_meter", R"({"requestId":"r1"})"), "null");
    // The entry is gone as soon as the stop command returns, while the stream closes later on the
    // meter's own thread. That is why the next check has to wait.
    EXPECT_FALSE(registered("r1"));
    ASSERT_TRUE(eventually([&] { return server->closed() == 1; }));
    // Waiting for the thread to end means that an error event sent on its way out would be seen by
    // the check below.
    EXPECT_TRUE(MicMeterRegistry::instance().wait_for_threads(5s));
    EXPECT_TRUE(s.payloads_of("mic-meter-error:r1").empty());
}

TEST_F(MicMeter, ASecondStartUnderTheSameIdStopsTheFirstAndSurvivesItsExit) {
    tamsu_app::start_mic_meter(s.app, "r1", server->mic_id());
    ASSERT_TRUE(wait_levels("r1", 1));
    // Both meters share the id r1. The first one's late exit must not remove the entry that now
    // belongs to the second.
    tamsu_app::start_mic_meter(s.app, "r1", server->mic_id());
    ASSERT_TRUE(eventually([&] { return server->closed() == 1; }));
    // Once the first meter's thread is gone, the entry it left behind is the second meter's, which goes on.
    ASSERT_TRUE(eventually([] { return MicMeterRegistry::instance().running_threads() == 1; }));
    EXPECT_EQ(registered(), 1u);
    EXPECT_TRUE(registered("r1"));
    // The second meter's thread counts as running before it has opened its stream.
    ASSERT_TRUE(eventually([&] { return server->opened() == 2; }));
    // Both meters emit under the same event name, so the total alone proves nothing. The count is
    // taken once the first thread is gone, and further growth can come only from the second meter.
    const auto before = levels_of("r1");
    EXPECT_TRUE(wait_levels("r1", before + 2));
    EXPECT_EQ(server->closed(), 1);
}

TEST_F(MicMeter, StoppingAnUnknownIdChangesNothing) {
    tamsu_app::start_mic_meter(s.app, "r1", server->mic_id());
    ASSERT_TRUE(wait_levels("r1", 1));
    EXPECT_EQ(s.run("stop_mic_meter", R"({"requestId":"nobody"})"), "null");
    EXPECT_TRUE(registered("r1"));
    // The running meter keeps its stream, which shows that an unknown id does not fall back to
    // stopping whatever is there.
    EXPECT_EQ(server->closed(), 0);
}

TEST_F(MicMeter, AMeterThatCannotRunReportsTheRealErrorAndUnregisters) {
    struct Case {
        const char* name;
        std::function<void(ShellApp&, FakeSoundServer&)> arrange;
        std::uint32_t source;  // 0: the fake's microphone
        std::string error;
    };
    // The unknown source needs no arranging, so its function is empty and is tested before the
    // call. The last case replaces the managed backend with a null pointer, which must end in an
    // error message and not a crash.
    const Case cases[] = {
        {"unknown source", {}, 12345, "source not found: id=12345"},
        {"listing fails", [](ShellApp&, FakeSoundServer& f) { f.list_error = AudioEngineError::pipewire("connection refused"); }, 0,
         "PipeWire: connection refused"},
        {"open refused", [](ShellApp&, FakeSoundServer& f) { f.open_error = AudioEngineError::pipewire("connect record stream: No such entity"); },
         0, "PipeWire: connect record stream: No such entity"},
        {"stream dies", [](ShellApp&, FakeSoundServer& f) { f.stream_error = AudioEngineError::pipewire("stream failed"); }, 0,
         "PipeWire: stream failed"},
        {"no sound server", [](ShellApp& app, FakeSoundServer&) { app.app.manage(std::shared_ptr<audio_engine::CaptureBackend>()); }, 0,
         "audio backend not yet implemented on this platform: run_level_meter without a sound-server backend"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has an app and a fake of its own, so its events and stream counts start from
        // nothing. The registry and the microphone cache are still shared between cases.
        ShellApp app;
        auto fake = std::make_shared<FakeSoundServer>();
        app.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(fake));
        if (c.arrange) c.arrange(app, *fake);
        const std::uint32_t source = c.source ? c.source : fake->mic_id();
        // A default microphone resolved before: the failure forgets it.
        records::MachineSettings settings;
        settings.default_mic_key = "desk_mic";
        // The lambda hands over the fake's list directly and does not go through list_sources, so
        // the cache fills even in the case where listing is arranged to fail.
        app_core::commands::settings::fill_default_mic_source_id(settings, [&] { return fake->sources; });
        ASSERT_TRUE(app_core::commands::settings::cached_mic_id());
        testing_support::LogLines log;

        // The command answers "null" even though the meter cannot run. The failure arrives
        // afterwards through the events and the log.
        EXPECT_EQ(app.run("start_mic_meter", json{{"requestId", "r9"}, {"sourceId", source}}.dump()), "null");
        // The entry disappearing is not enough: the thread must have ended too, so that its events
        // and log lines are complete before they are read.
        ASSERT_TRUE(eventually([&] { return !registered("r9") && MicMeterRegistry::instance().running_threads() == 0; }));
        std::vector<std::pair<std::string, std::string>> seen;
        // Level events are left out because the stream that dies delivers a packet first and may
        // have reported a level.
        for (auto& [event, payload] : app.events())
            if (event != "mic-level:r9") seen.emplace_back(event, payload);
        // The order is checked as well: the source list is announced as changed before the meter's
        // error. The error event carries just the request id, and the real reason is looked for in
        // the log.
        const decltype(seen) expected{{"audio-sources-changed", "null"}, {"mic-meter-error:r9", R"("r9")"}};
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(log.contains(fmt::format("WARN tamsu_app mic meter: source {} FAILED to start: {}", source, c.error)))
            << testing::PrintToString(log.matching("mic meter"));
        EXPECT_FALSE(app_core::commands::settings::cached_mic_id());
        // Both counts are 0 when no stream was opened and 1 when the stream died, so a failed
        // meter leaves no device open.
        EXPECT_EQ(fake->opened(), fake->closed());
    }
}

TEST_F(MicMeter, ReleaseWithNoMeterWritesNothing) {
    testing_support::LogLines log;
    tamsu_app::release_mic_meters();
    EXPECT_TRUE(log.matching("mic meter").empty());
}

TEST_F(MicMeter, ReleaseWaitsUntilEveryMeterHasClosedItsStream) {
    tamsu_app::start_mic_meter(s.app, "r1", server->mic_id());
    tamsu_app::start_mic_meter(s.app, "r2", server->mic_id());
    // Both meters must have a stream open before the release. One stopped earlier might not open
    // any, and closed() would then not reach 2.
    ASSERT_TRUE(wait_levels("r1", 1) && wait_levels("r2", 1));
    testing_support::LogLines log;
    tamsu_app::release_mic_meters();
    // These checks do not wait: once the release returns, the entries must be gone and the streams
    // closed, since capture opens right after.
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(server->closed(), 2);
    EXPECT_EQ(log.matching("mic meter"),
              (std::vector<std::string>{"INFO tamsu_app mic meter: stopping 2 preview meter(s) before capture opens",
                                        "INFO tamsu_app mic meter: preview meters released"}));
}

TEST_F(MicMeter, ReleaseGivesUpOnMetersThatHoldTheirDevice) {
    // Hanging is set before the start, so each meter blocks in its first read and cannot look at
    // its stop message.
    server->hang(true);
    tamsu_app::start_mic_meter(s.app, "r2", server->mic_id());
    // r2 starts before r1, yet the expected warning lists r1 first, so the names follow the order
    // of the ids and not the order of starting.
    tamsu_app::start_mic_meter(s.app, "r1", server->mic_id());
    // Both meters must be inside a read: one that has not read yet would see its stop and let go.
    ASSERT_TRUE(eventually([&] { return server->held() == 2; }));
    testing_support::LogLines log;
    const auto started = std::chrono::steady_clock::now();
    // The short limit keeps the test quick. The release must use all of it before giving up, and
    // the warning names the same 1s.
    tamsu_app::release_mic_meters(1s);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(log.matching("mic meter"),
              (std::vector<std::string>{
                  "INFO tamsu_app mic meter: stopping 2 preview meter(s) before capture opens",
                  "WARN tamsu_app mic meter: [\"r1\", \"r2\"] still holding a device after 1s \u2014 opening capture anyway"}));
    // Giving up does not drop the entries. Both threads are still inside a read, and each removes
    // its own entry when it leaves.
    EXPECT_EQ(registered(), 2u);

    // Once the devices let go, the meters see their stop messages and unregister.
    server->hang(false);
    EXPECT_TRUE(eventually([] { return registered() == 0; }));
    // This is checked without waiting, so a meter has to close its stream before it removes its
    // entry.
    EXPECT_EQ(server->closed(), 2);
}

// A missing source id, a negative one and a missing request id are refused in the answer itself,
// before any meter is registered. A source id that is merely unknown passes this stage and fails
// later.
TEST_F(MicMeter, ArgumentsAreChecked) {
    EXPECT_TRUE(s.run("start_mic_meter", R"({"requestId":"r1"})").starts_with("error: "));
    EXPECT_TRUE(s.run("start_mic_meter", R"({"requestId":"r1","sourceId":-1})").starts_with("error: "));
    EXPECT_TRUE(s.run("stop_mic_meter", "{}").starts_with("error: "));
    EXPECT_EQ(registered(), 0u);
}

}  // namespace
