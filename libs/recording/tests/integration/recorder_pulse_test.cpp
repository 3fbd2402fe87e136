// The recorder against a real sound server: a private daemon per test, a microphone fed a tone, and the
// default output (a null sink) playing a tone for the loopback track.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_engine/topology.hpp"
#include "audio_engine/wav_info.hpp"
#include "live_asr/engine.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/eventually.hpp"
#include "testing/log_lines.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/thread_names.hpp"
#include "testing/tone_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using recording::recorder::Recorder;

constexpr double kToneSeconds = 30.0;  // longer than any test, so both tracks carry sound throughout

class RecorderOnPulse : public platform_linux::testing::PulseFixture {
protected:
    // A null sink playing a tone from now on.
    void playing_sink(const std::string& name, std::string_view properties) {
        ASSERT_TRUE(harness->load_null_sink(name, name, properties));
        auto wav = harness->make_tone_wav(name + ".wav", 440.0, kToneSeconds);
        ASSERT_TRUE(wav) << wav.error();
        ASSERT_TRUE(harness->play_into_sink(name, *wav));
    }

    audio_engine::SourceInfo tone_mic() {
        auto wav = harness->make_tone_wav("mic.wav", 880.0, kToneSeconds);
        EXPECT_TRUE(wav) << wav.error();
        auto mic = harness->load_virtual_mic("desk", "Desk mic", wav.value_or(""));
        EXPECT_TRUE(mic) << mic.error();
        auto listed = backend->list_sources();
        EXPECT_TRUE(listed) << listed.error().display();
        for (const auto& s : listed.value_or(std::vector<audio_engine::SourceInfo>{}))
            if (mic && s.key.value == mic->source_name) return s;
        ADD_FAILURE() << "the virtual mic is not listed";
        return {};
    }

    recording::recorder::RecorderConfig config(const audio_engine::SourceInfo& mic) {
        return recording_test::recorder_config(profile.path(), mic, backend);
    }

    double seconds_in(std::uint32_t index, const char* track) const {
        auto info = audio_engine::read_wav_info(profile / "sessions" / "s-1" / fmt::format("chunks/{:04}/{}.wav", index, track));
        EXPECT_TRUE(info) << index << " " << track;
        if (info) {
            EXPECT_EQ(info->sample_rate, 16000u);
            EXPECT_EQ(info->channels, 1u);
        }
        return info ? info->duration_seconds() : -1.0;
    }

    testing_support::TempDir profile;
};

double since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// What the application's rotation timer does, ticking far more often: rotate once the chunk has run
// `interval` seconds, until `count` rotations have happened (a bounded wait, however slow the machine).
// Answers when each rotation happened.
std::vector<SteadyClock::time_point> record_rotating(Recorder& r, std::uint64_t interval, std::size_t count) {
    std::vector<SteadyClock::time_point> rotations;
    const auto bound = SteadyClock::now() + std::chrono::seconds(static_cast<long>(interval * count * 10 + 60));
    while (rotations.size() < count && SteadyClock::now() < bound) {
        const auto asked = SteadyClock::now();
        auto rotated = r.rotate_chunk(interval);
        EXPECT_TRUE(rotated) << rotated.error().message();
        if (rotated && *rotated) rotations.push_back(asked);
        std::this_thread::sleep_for(20ms);  // the timer's tick
    }
    EXPECT_EQ(rotations.size(), count);
    return rotations;
}

TEST_F(RecorderOnPulse, PausedAndRotatedChunksLastAsLongAsTheyWereRecorded) {
    playing_sink("speakers", "device.form_factor=speaker");
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    const auto mic = tone_mic();

    auto started = Recorder::start(config(mic));
    ASSERT_TRUE(started) << started.error().message();
    auto& r = **started;
    // Chunk boundaries on the steady clock: the first chunk opened as start returned.
    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> chunks;
    auto opened = SteadyClock::now();
    for (auto at : record_rotating(r, 3, 3)) {
        chunks.emplace_back(opened, at);
        opened = at;
    }
    auto paused_at = SteadyClock::now();
    ASSERT_TRUE(r.pause());
    chunks.emplace_back(opened, paused_at);
    // The pause under test lasts a second of both streams, none of which may reach a chunk: a length of the
    // scenario (the chunk lengths below are measured against the wall clock), not a wait for anything.
    std::this_thread::sleep_for(1s);

    opened = SteadyClock::now();
    ASSERT_TRUE(r.resume());
    for (auto at : record_rotating(r, 3, 1)) {
        chunks.emplace_back(opened, at);
        opened = at;
    }
    const auto stop_asked = SteadyClock::now();
    chunks.emplace_back(opened, stop_asked);
    auto stopped = Recorder::stop(std::move(*started));
    const double stop_seconds = since(stop_asked);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_LT(stop_seconds, 10.0);  // a hang guard only; bench/ times the stop

    const auto m = *records::load_manifest(*stopped);
    ASSERT_EQ(m.chunks.size(), chunks.size());
    ASSERT_EQ(chunks.size(), 6u);  // three rotations and the pause, one rotation after the resume and the stop
    std::size_t analysed = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const double wall = std::chrono::duration<double>(chunks[i].second - chunks[i].first).count();
        EXPECT_EQ(m.chunks[i].index, i + 1);
        for (const char* track : {"mic", "system"})
            EXPECT_NEAR(seconds_in(static_cast<std::uint32_t>(i + 1), track), wall, 0.2) << "chunk " << i + 1 << " " << track;
        // What was fed, not padding: the mic's 880 Hz and the output's 440 Hz at their level. The first chunk
        // holds the streams' start-up, which a loaded machine can stretch over most of it; a chunk cut short by
        // the pause or the stop is too short to tell.
        if (i == 0) continue;
        for (const auto& [track, hz] : {std::pair{"mic", 880.0}, std::pair{"system", 440.0}}) {
            const auto audio = testing_support::read_pcm16(
                *stopped / fmt::format("chunks/{:04}/{}.wav", i + 1, track));
            const auto middle = testing_support::seconds(audio, 0.2, static_cast<double>(audio.size()) / 16000.0 - 0.2);
            if (middle.size() < 8000) continue;
            ++analysed;
            EXPECT_NEAR(testing_support::dominant_hz(middle), hz, 5.0) << "chunk " << i + 1 << " " << track;
            EXPECT_GT(testing_support::rms(middle), 5000.0) << "chunk " << i + 1 << " " << track;
        }
    }
    EXPECT_GE(analysed, 4u);  // both tracks of two whole chunks or more
    EXPECT_FALSE(std::filesystem::exists(*stopped / "heartbeat"));
}

// The writers pad silence in front of a track's first frame and into gaps; the manifest's counts are the
// files' lengths all the same, after a rotation and after the stop.
TEST_F(RecorderOnPulse, EveryChunksSampleCountsAreItsFilesLengths) {
    playing_sink("speakers", "device.form_factor=speaker");
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    const auto mic = tone_mic();
    for (int round = 0; round < 10; ++round) {
        const std::string id = fmt::format("s-{}", round + 1);
        auto started = Recorder::start(recording_test::recorder_config(profile.path(), mic, backend, id));
        ASSERT_TRUE(started) << started.error().message();
        // Each chunk is closed once both its files hold sound, so that every count below is of real audio.
        auto holds_audio = [&](std::uint32_t index) {
            return testing_support::eventually(
                [&] {
                    for (const char* track : {"mic", "system"}) {
                        auto info = audio_engine::read_wav_info(profile / "sessions" / id / fmt::format("chunks/{:04}/{}.wav", index, track));
                        if (!info || info->frames() < 3200) return false;
                    }
                    return true;
                },
                60s);
        };
        ASSERT_TRUE(holds_audio(1)) << id;
        auto rotated = (*started)->rotate_chunk(0);
        ASSERT_TRUE(rotated && *rotated) << id;
        ASSERT_TRUE(holds_audio(2)) << id;
        auto stopped = Recorder::stop(std::move(*started));
        ASSERT_TRUE(stopped) << stopped.error().message();
        const auto m = *records::load_manifest(*stopped);
        ASSERT_EQ(m.chunks.size(), 2u) << id;
        for (const auto& c : m.chunks)
            for (const auto& [relative, listed] : {std::pair{std::string(c.mic_wav_relative), c.mic_samples},
                                                   std::pair{std::string(c.system_wav_relative), c.system_samples}}) {
                auto info = audio_engine::read_wav_info(*stopped / relative);
                ASSERT_TRUE(info) << id << " " << relative;
                EXPECT_EQ(listed, info->frames()) << id << " " << relative;
            }
    }
}

TEST_F(RecorderOnPulse, ASpeakerBecomingTheDefaultOutputMakesAnAutomaticSessionAlways) {
    playing_sink("headphones", "device.form_factor=headphone");
    ASSERT_TRUE(harness->set_default_sink("headphones"));
    ASSERT_TRUE(harness->load_null_sink("speakers", "speakers", "device.form_factor=speaker"));
    const auto mic = tone_mic();
    auto hub = audio_engine::topology::start_topology_hub(*backend);
    ASSERT_TRUE(hub) << hub.error().display();
    testing_support::LogLines log(logging::Level::Info);

    auto cfg = config(mic);
    cfg.topology_hub = hub->get();
    cfg.routing_period = 200ms;
    auto started = Recorder::start(std::move(cfg));
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(records::load_manifest((*started)->folder().dir)->aec_mode, records::AecMode::disabled);

    ASSERT_TRUE(harness->set_default_sink("speakers"));
    // Whichever sees it first latches, and logs once it has: the routing watch, or the supervisor on the
    // server's event.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return !log.matching("routing flipped").empty() || !log.matching("live AEC engaged").empty(); },
        std::chrono::seconds(60)));
    auto stopped = Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(records::load_manifest(*stopped)->aec_mode, records::AecMode::always);
}

TEST_F(RecorderOnPulse, PlaceholderLiveEngineTurnsBothTracksRecordOnly) {
    auto c = config(tone_mic());
    c.live_mode = recording::live_pipeline::LiveMode::realtime(std::make_shared<live_asr::SpeechAnalyzerEngine>(), {});
    auto started = Recorder::start(std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    auto updates = (*started)->take_live_updates();
    std::vector<std::string> got;
    const auto deadline = SteadyClock::now() + 120s;
    while (got.size() < 4 && SteadyClock::now() < deadline) {
        if (auto u = updates.try_take()) {
            got.push_back(recording::live_pipeline::to_json(*u));
        } else {
            std::this_thread::sleep_for(10ms);  // polling a condition, bounded by the deadline
        }
    }
    auto stopped = Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(testing_support::threads_named_after_exit("tamsu-live-pipe"), 0);

    const std::string message =
        "Live transcription stopped \xe2\x80\x94 recording continues. The transcript is produced when the recording ends.";
    for (const std::string track : {"mic", "system"}) {
        const auto error = R"({"track":")" + track + R"(","kind":{"type":"error","message":")" + message + R"("}})";
        const auto off = R"({"track":")" + track + R"(","kind":{"type":"engine_switched","model":"off"}})";
        const auto e = std::find(got.begin(), got.end(), error);
        const auto o = std::find(got.begin(), got.end(), off);
        EXPECT_TRUE(e != got.end() && o != got.end() && e < o) << track;
    }
    const auto transcript = *stopped / "live_transcript.jsonl";
    ASSERT_TRUE(std::filesystem::exists(transcript));
    EXPECT_EQ(std::filesystem::file_size(transcript), 0u);
}

}  // namespace
