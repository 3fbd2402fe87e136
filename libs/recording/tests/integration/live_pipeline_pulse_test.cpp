// The live pipeline against a real sound server: the mic auto-gain's capture volume on a private daemon's
// microphone, and a realtime recording whose flight recorder fills metrics.jsonl.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "live_asr/engine.hpp"
#include "recording/mic/mic_auto_gain.hpp"
#include "recording/recorder/recorder.hpp"
#include "testing/log_lines.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/pulse_harness.hpp"
#include "recording_test/pulse_recorder_config.hpp"

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

class LiveOnPulse : public platform_linux::testing::PulseFixture {
protected:
    // Loads a virtual microphone that plays the file, then finds it in the backend's own list,
    // since the tests need the key and id the backend assigns. On failure it records the error and
    // returns an empty source, so the calling test runs on with blank names.
    audio_engine::SourceInfo mic(const std::filesystem::path& wav) {
        auto m = harness->load_virtual_mic("desk", "Desk mic", wav);
        EXPECT_TRUE(m) << m.error();
        auto listed = backend->list_sources();
        EXPECT_TRUE(listed) << listed.error().display();
        for (const auto& s : listed.value_or(std::vector<audio_engine::SourceInfo>{}))
            if (m && s.key.value == m->source_name) return s;
        ADD_FAILURE() << "the virtual mic is not listed";
        return {};
    }

    audio_engine::SourceInfo tone_mic() {
        auto wav = harness->make_tone_wav("mic.wav", 880.0, 5.0);
        EXPECT_TRUE(wav) << wav.error();
        return mic(wav.value_or(""));
    }

    // The source's volume as the server reports it, from 0.0 to 1.0 (first channel, raw / 65536).
    double source_volume(const std::string& name) const {
        auto out = harness->pactl({"get-source-volume", name});
        EXPECT_TRUE(out) << out.error();
        const auto& text = out.value_or("");
        // A line looks like "Volume: front-left: 62259 / 95% / ...". The search starts after the
        // label's own colon, so the first match is the one behind the channel name. The number
        // parse stops at the space, and 62259 / 65536 gives 0.95. Without a match the result is
        // -1.0, which no real volume equals.
        const auto colon = text.find(": ", text.find("Volume:") + 7);
        return colon == std::string::npos ? -1.0 : std::stod(text.substr(colon + 2)) / 65536.0;
    }

};

// The auto-gain on a virtual clock; only the endpoint volume is real.
struct Gain {
    Instant now{std::chrono::hours(1)};
    std::shared_ptr<recording::VolumeWriteJournal> journal = std::make_shared<recording::VolumeWriteJournal>();
    // Declared last, so it is destroyed first, while the clock and the journal it uses still
    // exist.
    std::unique_ptr<recording::live_pipeline::MicAutoGain> gain;

    Gain(const audio_engine::SourceInfo& mic, std::shared_ptr<audio_engine::CaptureBackend> backend) {
        // The clock callback captures this object's address, so a Gain must stay where it was
        // built; copying or moving it would leave the callback reading the old one.
        gain = std::make_unique<recording::live_pipeline::MicAutoGain>(recording::live_pipeline::MicAutoGainInputs{
            mic.key.value, mic.id, now, std::make_shared<recording::live_pipeline::CaptureHealthStamps>(), nullptr,
            std::make_shared<std::atomic<bool>>(false), journal, recording::live_pipeline::volume_control(std::move(backend)),
            [this] { return now; }});
    }
    // Feeds one frame per 20 ms of virtual time, so 5 s are 250 calls that run as fast as the
    // machine allows. A clipping frame is a square wave that switches between the two extreme
    // sample values every 20 samples; a calm one alternates between plus and minus 4000, far below
    // full scale.
    void frames(std::chrono::milliseconds d, bool clipping) {
        audio_engine::TapFrame f;
        for (std::size_t i = 0; i < f.samples.size(); ++i)
            f.samples[i] = clipping ? ((i / 20) % 2 ? 32767 : -32768) : static_cast<std::int16_t>(i % 2 ? 4000 : -4000);
        // The clock moves after each call, so a frame is handled at its start time and the next
        // call to this method carries on without a gap.
        for (auto end = now + d; now < end; now += 20ms) gain->on_frame(f);
    }
};

TEST_F(LiveOnPulse, AutoGainCapsAt80PercentAndSetsTheVolumeBackAtStop) {
    testing_support::LogLines log;
    const auto m = tone_mic();
    ASSERT_TRUE(harness->pactl({"set-source-volume", m.key.value, "95%"}));
    Gain g(m, backend);
    // A single frame is enough for the cap to be in force, before any clipping has been seen.
    g.frames(20ms, false);
    EXPECT_NEAR(source_volume(m.key.value), 0.80, 0.001);
    EXPECT_EQ(log.matching("mic auto-gain: input gain 0.95 at start exceeds 0.80 \xe2\x80\x94 capped to avoid opening clip").size(), 1u);
    g.frames(5s, false);
    // Closing is what puts the volume back. The expected value is the 0.95 set by the test, not
    // the capped 0.80.
    g.gain->on_close();
    EXPECT_NEAR(source_volume(m.key.value), 0.95, 0.001);
    EXPECT_EQ(log.matching("mic auto-gain: restored input gain to 0.95 on stop").size(), 1u);
}

TEST_F(LiveOnPulse, ClippingLowersTheVolumeStepByStep) {
    const auto m = tone_mic();
    // Starts at the cap itself, so the reductions recorded below come from clipping and not from
    // the cap at the start.
    ASSERT_TRUE(harness->pactl({"set-source-volume", m.key.value, "80%"}));
    Gain g(m, backend);
    std::vector<double> steps{source_volume(m.key.value)};
    for (int i = 0; i < 20; ++i) {  // 10 s of a clipping square wave
        g.frames(500ms, true);
        const double v = source_volume(m.key.value);
        // Differences up to 0.0001 count as no change, so the list holds one entry per visible
        // volume change.
        if (std::abs(v - steps.back()) > 1e-4) steps.push_back(v);
    }
    ASSERT_GE(steps.size(), 4u);
    // Each step keeps 80 % of the one before: 0.80, 0.64, 0.512, 0.41. The volume is read every
    // 500 ms, so two reductions within one round would appear as a factor of 0.64 and fail.
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_NEAR(steps[i], steps[i - 1] * 0.8, 0.002) << "step " << i;
    // Each write is in the journal the supervisor reads (entries over 2 s old are dropped).
    std::lock_guard lock(g.journal->mutex);
    ASSERT_FALSE(g.journal->entries.empty());
    EXPECT_EQ(g.journal->entries.back().numeric_id, m.id);
    // The newest journal entry must agree with the last volume read from the server, so the
    // journal describes what was really written.
    EXPECT_NEAR(g.journal->entries.back().volume, steps.back(), 0.002);
}

TEST_F(LiveOnPulse, AMicAt60PercentThatNeverClipsIsNeverWritten) {
    const auto m = tone_mic();
    ASSERT_TRUE(harness->pactl({"set-source-volume", m.key.value, "60%"}));
    const double before = source_volume(m.key.value);
    Gain g(m, backend);
    // 90 s of calm audio are 4500 frames, time enough for a slow upward adjustment to show.
    g.frames(90s, false);
    g.gain->on_close();
    // Exact equality is right here: with no write, the server reports the same raw number. The
    // empty journal also shows that closing did not write a needless restore.
    EXPECT_EQ(source_volume(m.key.value), before);
    EXPECT_TRUE(g.journal->entries.empty());
}

// A file that does not exist yet gives an empty list, which lets the test poll before the recorder
// has created it.
std::vector<nlohmann::json> metric_lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST_F(LiveOnPulse, RealtimeRecordingFillsTheFlightRecorder) {
    // The sink is declared as a speaker because the last check expects echo cancelling to be
    // active, which depends on sound leaving through speakers and reaching a raw microphone.
    ASSERT_TRUE(harness->load_null_sink("speakers", "Speakers", "device.form_factor=speaker"));
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    auto far = harness->make_speech_wav("far.wav", "The quarterly numbers look fine and the launch moves to next week. "
                                                   "Please send the slides before Friday so we can review them together.");
    ASSERT_TRUE(far) << far.error();
    ASSERT_TRUE(harness->play_into_sink("speakers", *far));
    auto near = harness->make_speech_wav("near.wav", "Thanks, I will send the slides tomorrow morning and book a room.");
    ASSERT_TRUE(near) << near.error();
    const auto m = mic(*near);

    testing_support::TempDir profile;
    auto c = recording_test::recorder_config(profile.path(), m, backend);
    c.metrics_enabled = true;
    c.live_mode = recording::live_pipeline::LiveMode::realtime(std::make_shared<live_asr::SpeechAnalyzerEngine>(), {});
    auto started = recording::recorder::Recorder::start(std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    // Records come every 5 s of mic audio: wait (bounded) for the third round rather than for a time.
    const auto file = profile.path() / "sessions" / "s-1" / "metrics.jsonl";
    // Three rounds take about 15 s of audio; the rest of the minute is slack for a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Gain records are counted per track, the other two by kind. The result is 0 until all four
    // have appeared, then the smallest count: 3, 3, 3 and 2 give 2, so the wait goes on.
    auto rounds = [&] {  // the fewest records of the four live kinds
        std::map<std::string, std::size_t> n;
        for (const auto& l : metric_lines(file)) {
            if (l["kind"] == "agc") n[l["track"].get<std::string>()]++;
            if (l["kind"] == "clock" || l["kind"] == "aec") n[l["kind"].get<std::string>()]++;
        }
        return n.size() < 4 ? 0 : std::min({n["mic"], n["system"], n["clock"], n["aec"]});
    };
    while (rounds() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    // The records are read again after the stop, so the checks also cover those written since the
    // last poll.
    auto stopped = recording::recorder::Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();

    const auto lines = metric_lines(file);
    ASSERT_FALSE(lines.empty());
    // The session record must come first, as it names the microphone and sample rate that the
    // later lines belong to.
    EXPECT_EQ(lines[0]["kind"], "session");
    EXPECT_EQ(lines[0]["mic"], m.description);
    EXPECT_EQ(lines[0]["mic_source_id"], m.id);
    EXPECT_EQ(lines[0]["sample_rate"], 16000);
    std::map<std::string, std::vector<std::int64_t>> times;  // kind (agc with its track) -> t_ms
    for (const auto& l : lines) {
        std::string kind = l["kind"];
        if (kind == "agc") kind += ":" + l["track"].get<std::string>();
        times[kind].push_back(l["t_ms"]);
    }
    for (const char* kind : {"agc:mic", "agc:system", "clock", "aec"}) {
        // Indexing creates an empty list for a kind that is missing, so the size check reports it
        // by name.
        const auto& t = times[kind];
        ASSERT_GE(t.size(), 3u) << kind;
        for (std::size_t i = 1; i < t.size(); ++i) {
            // A record is due once at least 5 s of audio have passed since the last, so a gap can
            // be late but not early.
            EXPECT_GE(t[i] - t[i - 1], 5000) << kind;
            // One batch past the 5 s mark: a mic batch is at most 110 ms (what waits for its reference, and a frame).
            EXPECT_LE(t[i] - t[i - 1], 5110) << kind;
        }
    }
    for (const auto& l : lines) {
        if (l["kind"] == "aec") {
            EXPECT_TRUE(l["active"].get<bool>());  // speakers, raw mic
        }
    }
}

}  // namespace
