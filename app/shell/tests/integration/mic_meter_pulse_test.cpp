// The preview mic meter on a private sound server: a virtual microphone fed a tone is metered at the tone's
// level, an unknown source takes the failure path with the server's answer, and a release leaves no stream
// recording from the microphone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "app_core/commands/settings/settings.hpp"
#include "audio_engine/sources.hpp"
#include "support/pulse_fixture.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "testing/log_lines.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using nlohmann::json;
using tamsu_app::test::ShellApp;

// The harness's tones are sines at half of full scale.
constexpr double TONE_RMS = 0.5 / 1.4142135623730951;

class MicMeterOnPulse : public platform_linux::testing::PulseFixture {
protected:
    void SetUp() override {
        PulseFixture::SetUp();
        if (HasFatalFailure()) return;
        auto tone = harness->make_tone_wav("tone.wav", 440.0, 60.0);
        ASSERT_TRUE(tone) << tone.error();
        auto loaded = harness->load_virtual_mic("meter_mic", "Meter Mic", *tone);
        ASSERT_TRUE(loaded) << loaded.error();
        mic = *loaded;
        s.app.manage(backend);
    }
    void TearDown() override {
        EXPECT_TRUE(tamsu_app::shutdown_mic_meters());
        app_core::commands::settings::clear_mic_id_cache();
    }
    std::vector<double> levels(const std::string& id) const {
        std::vector<double> out;
        for (const auto& p : s.payloads_of("mic-level:" + id)) out.push_back(json::parse(p)["rms"].get<double>());
        return out;
    }
    // The server's record streams that read the virtual microphone.
    std::size_t streams_on_mic() const {
        auto sources = harness->pactl({"list", "short", "sources"});
        auto outputs = harness->pactl({"list", "short", "source-outputs"});
        if (!sources || !outputs) return 999;
        std::string index;
        std::istringstream lines(*sources);
        for (std::string l; std::getline(lines, l);)
            if (l.find(mic.source_name) != std::string::npos) index = l.substr(0, l.find('\t'));
        std::size_t n = 0;
        std::istringstream outs(*outputs);
        for (std::string l; std::getline(outs, l);) {
            std::istringstream fields(l);
            std::string output, source;
            fields >> output >> source;
            n += source == index;
        }
        return n;
    }

    testing_support::VirtualMic mic;
    ShellApp s;
};

TEST_F(MicMeterOnPulse, AToneIsMeteredAtItsRms) {
    const auto id = audio_engine::source_id_hash(mic.source_name);
    ASSERT_EQ(s.run("start_mic_meter", json{{"requestId", "tone"}, {"sourceId", id}}.dump()), "null");
    // The tone reaches the microphone once the server's feed runs; the first levels of it may straddle its start.
    auto heard = [&] {
        auto l = levels("tone");
        return static_cast<std::size_t>(std::count_if(l.begin(), l.end(), [](double v) { return v > 0.05; }));
    };
    ASSERT_TRUE(eventually([&] { return heard() >= 24; }, 30s)) << testing::PrintToString(levels("tone"));
    EXPECT_TRUE(s.payloads_of("mic-meter-error:tone").empty());
    std::vector<double> tone;
    for (double v : levels("tone"))
        if (v > 0.05) tone.push_back(v);
    tone.erase(tone.begin(), tone.begin() + 4);
    std::sort(tone.begin(), tone.end());
    const double median = tone[tone.size() / 2];
    EXPECT_NEAR(median, TONE_RMS, TONE_RMS * 0.10) << testing::PrintToString(tone);
    for (double v : levels("tone")) EXPECT_LE(v, 1.0);
}

TEST_F(MicMeterOnPulse, AnUnknownSourceTakesTheFailurePathWithTheServersAnswer) {
    testing_support::LogLines log;
    ASSERT_EQ(s.run("start_mic_meter", R"({"requestId":"gone","sourceId":7})"), "null");
    ASSERT_TRUE(eventually([&] { return !s.payloads_of("mic-meter-error:gone").empty(); }));
    EXPECT_EQ(s.payloads_of("mic-meter-error:gone"), std::vector<std::string>{R"("gone")"});
    EXPECT_EQ(s.payloads_of("audio-sources-changed"), std::vector<std::string>{"null"});
    EXPECT_TRUE(log.contains("WARN tamsu_app mic meter: source 7 FAILED to start: source not found: id=7"))
        << testing::PrintToString(log.matching("mic meter"));
    EXPECT_TRUE(eventually([] { return tamsu_app::MicMeterRegistry::instance().lock().entries().empty(); }));
}

TEST_F(MicMeterOnPulse, AReleasedMeterNoLongerRecordsFromTheMicrophone) {
    const auto id = audio_engine::source_id_hash(mic.source_name);
    ASSERT_EQ(s.run("start_mic_meter", json{{"requestId", "preview"}, {"sourceId", id}}.dump()), "null");
    ASSERT_TRUE(eventually([&] { return !levels("preview").empty(); }, 30s));
    EXPECT_EQ(streams_on_mic(), 1u);
    tamsu_app::release_mic_meters();
    EXPECT_TRUE(tamsu_app::MicMeterRegistry::instance().lock().entries().empty());
    // The client has hung up by now; the server drops the stream as soon as it reads that.
    EXPECT_TRUE(eventually([&] { return streams_on_mic() == 0; }));
}

}  // namespace
