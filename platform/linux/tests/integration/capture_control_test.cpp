// The capture control thread against a private sound server: chunk files, pause, device switches and
// stream death, checked by reading the files back.
#include <gtest/gtest.h>

#include "audio_engine/host_clock.hpp"
#include "audio_engine/wav_info.hpp"
#include "support/capture_fixture.hpp"
#include "testing/log_capture.hpp"

namespace platform_linux::testing {
namespace {

namespace cmd = audio_engine::capture_command;
namespace ev = audio_engine::device_event;

double track_seconds(const std::filesystem::path& file) {
    auto info = audio_engine::read_wav_info(file);
    EXPECT_TRUE(info) << file;
    return info ? info->duration_seconds() : -1.0;
}

// A chunk track that changed device: as long as the wall clock says, the first tone at its start and the
// second at its end.
void expect_tone_change(const std::filesystem::path& file, double expected_seconds, double first_hz, double last_hz) {
    const auto audio = read_pcm16(file);
    const double length = static_cast<double>(audio.size()) / 16000.0;
    EXPECT_NEAR(length, expected_seconds, 0.1);
    EXPECT_NEAR(dominant_hz(seconds(audio, 0.1, 0.7)), first_hz, 5.0);
    EXPECT_NEAR(dominant_hz(seconds(audio, length - 0.4, length - 0.05)), last_hz, 5.0);
}

using CaptureControlTest = CaptureFixture;

TEST_F(CaptureControlTest, ChunksFollowTheWallClockAndNothingIsWrittenWhilePaused) {
    const std::uint64_t before_start = audio_engine::host_clock_ns();
    default_output_plays_440();
    auto mic = tone_mic("vmic", 1000.0);
    testing_support::LogCapture log;
    auto s = start(audio_engine::source_id_hash("vmic"), audio_engine::loopback_source().id, /*request_os_aec=*/true);
    ASSERT_TRUE(s.control);

    // Voice processing is not offered by this platform: the mic records raw and says so.
    EXPECT_FALSE(s.control->voice_processed());
    EXPECT_EQ(log.count_prefix("INFO audio_engine::wasapi communications mode declined \u2014 raw capture, software AEC stays on: "), 1u);
    EXPECT_TRUE(log.contains("INFO audio_engine::wasapi WASAPI mic capture path: raw"));

    // Frames carry the writer's clock: stamped between the start and now, however late the test thread runs.
    drain(s.mic_tap);
    auto tapped = s.mic_tap.recv_for(30s);
    ASSERT_TRUE(tapped);
    const std::uint64_t now = audio_engine::host_clock_ns();
    EXPECT_GT(tapped->host_ns, before_start);
    EXPECT_LE(tapped->host_ns, now);

    // chunk 1, chunk 2, pause, chunk 3, stop; the expected length of each is the time between its commands.
    std::vector<double> expected;
    auto t = SteadyClock::now();
    s.send(rotate(1));
    sleep_s(1.0);
    expected.push_back(seconds_since(t));
    t = SteadyClock::now();
    s.send(rotate(2));
    sleep_s(1.0);
    expected.push_back(seconds_since(t));
    s.send(cmd::Pause{});
    // The pause has taken effect once both tracks have sealed chunk 2, its last frames counted.
    const auto ended_mic = s.mic_counters->ended_values(2, 5s);
    const auto ended_system = s.system_counters->ended_values(2, 5s);
    const auto paused_mic = std::filesystem::file_size(chunk_file(2, "mic"));
    const auto paused_system = std::filesystem::file_size(chunk_file(2, "system"));
    sleep_s(0.6);
    EXPECT_EQ(std::filesystem::file_size(chunk_file(2, "mic")), paused_mic);
    EXPECT_EQ(std::filesystem::file_size(chunk_file(2, "system")), paused_system);
    EXPECT_EQ(s.mic_counters->load(), audio_engine::ChunkCounterValues{});  // nothing counted while paused
    EXPECT_EQ(s.mic_counters->ended_values(2, 0ms), ended_mic);
    EXPECT_GT(ended_mic.samples, 0u);
    EXPECT_GT(ended_system.samples, 0u);
    t = SteadyClock::now();
    s.send(rotate(3));
    sleep_s(1.0);
    const auto before_stop = s.mic_counters->load();
    expected.push_back(seconds_since(t));
    auto stopped = s.control->stop();
    ASSERT_TRUE(stopped) << stopped.error().display();

    for (std::uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        for (const char* track : {"mic", "system"}) {
            auto info = audio_engine::read_wav_info(chunk_file(i, track));
            ASSERT_TRUE(info);
            EXPECT_EQ(info->sample_rate, 16000u);
            EXPECT_EQ(info->channels, 1u);
            EXPECT_EQ(info->bits_per_sample, 16u);
            EXPECT_TRUE(info->sizes_match_file());
        }
        const double mic_s = track_seconds(chunk_file(i, "mic"));
        const double system_s = track_seconds(chunk_file(i, "system"));
        EXPECT_NEAR(mic_s, expected[i - 1], 0.060);
        EXPECT_NEAR(system_s, expected[i - 1], 0.060);
        EXPECT_NEAR(mic_s, system_s, 0.040);
        const auto mic_audio = read_pcm16(chunk_file(i, "mic"));
        const auto system_audio = read_pcm16(chunk_file(i, "system"));
        EXPECT_NEAR(dominant_hz(seconds(mic_audio, 0.2, 0.9)), 1000.0, 5.0);
        EXPECT_NEAR(dominant_hz(seconds(system_audio, 0.2, 0.9)), 440.0, 5.0);
    }
    // The counters describe the last chunk: every counted sample is in its file.
    EXPECT_GT(before_stop.samples, 0u);
    EXPECT_LE(before_stop.samples, read_pcm16(chunk_file(3, "mic")).size());
    EXPECT_NE(before_stop.first_host_ns, 0u);
    // A sealed chunk counted every frame written into its file: all of it but the writer's padding.
    EXPECT_LE(ended_mic.samples, read_pcm16(chunk_file(2, "mic")).size());
    EXPECT_LE(ended_system.samples, read_pcm16(chunk_file(2, "system")).size());
}

TEST_F(CaptureControlTest, SwitchingTheMicChangesTheToneInTheSameFile) {
    default_output_plays_440();
    auto a = tone_mic("vmic_a", 1000.0);
    auto b = tone_mic("vmic_b", 600.0);
    testing_support::LogCapture log;
    auto s = start(audio_engine::source_id_hash("vmic_a"), audio_engine::loopback_source().id);
    ASSERT_TRUE(s.control);
    const auto rotated = SteadyClock::now();
    s.send(rotate(1));
    sleep_s(1.0);
    s.send(cmd::SwitchMic{source_named("vmic_b")});
    // A fresh stream on a null-sink source gets its first data up to 2 s late; the writer fills the gap.
    EXPECT_TRUE(tone_arrives(s.mic_tap, 600.0));
    sleep_s(0.5);
    const double expected = seconds_since(rotated);
    ASSERT_TRUE(s.control->stop());

    EXPECT_TRUE(log.contains("INFO audio_engine::wasapi SwitchMic(win): mic now vmic_b"));
    expect_tone_change(chunk_file(1, "mic"), expected, 1000.0, 600.0);
}

TEST_F(CaptureControlTest, SwitchingToAMissingSourceLogsAndKeepsTheOldMic) {
    default_output_plays_440();
    auto a = tone_mic("vmic_a", 1000.0);
    testing_support::LogCapture log;
    auto s = start(audio_engine::source_id_hash("vmic_a"), audio_engine::loopback_source().id);
    ASSERT_TRUE(s.control);
    const auto rotated = SteadyClock::now();
    s.send(rotate(1));
    sleep_s(0.6);
    const auto ghost = audio_engine::mic_source("ghost", "Unplugged mic", 48000, 1);
    s.send(cmd::SwitchMic{ghost});
    sleep_s(0.3);
    drain(s.mic_tap);  // what the old stream delivered before it was stopped
    // The previous mic is opened again; a fresh stream on a null-sink source gets data up to 2 s late.
    EXPECT_TRUE(tone_arrives(s.mic_tap, 1000.0));
    const auto counted = s.mic_counters->load().samples;
    sleep_s(0.3);
    EXPECT_GT(s.mic_counters->load().samples, counted) << "the old mic stopped";
    const double expected = seconds_since(rotated);
    ASSERT_TRUE(s.control->stop());

    EXPECT_TRUE(log.contains(fmt::format("ERROR audio_engine::wasapi SwitchMic(win): start on ghost failed \u2014 "
                                         "recovering previous mic: source not found: mic id={}",
                                         ghost.id)));
    EXPECT_EQ(log.count_prefix("ERROR audio_engine::wasapi SwitchMic(win): recovery failed"), 0u);
    expect_tone_change(chunk_file(1, "mic"), expected, 1000.0, 1000.0);
}

// Whether some quarter second of the file's last `span` seconds carries `hz`: how soon a re-bound stream's
// first data arrives is up to the server and the machine's load, so its exact place in the file is not fixed.
bool tone_in_tail(const std::filesystem::path& file, double span, double hz) {
    const auto audio = read_pcm16(file);
    const double length = static_cast<double>(audio.size()) / 16000.0;
    for (double from = std::max(0.0, length - span); from + 0.25 <= length; from += 0.05) {
        const auto window = seconds(audio, from, from + 0.25);
        if (std::abs(dominant_hz(window) - hz) <= 5.0 && testing_support::rms(window) > 1000.0) return true;
    }
    return false;
}

TEST_F(CaptureControlTest, ReopeningTheSystemTrackFollowsANewDefaultOutput) {
    const pid_t speakers = playing_sink("speakers", 440.0);
    const pid_t headset = playing_sink("headset", 880.0);
    // The players stay where they are when the default changes; only capture decides what it hears.
    ASSERT_TRUE(harness->set_default_sink("headset"));
    ASSERT_TRUE(harness->pin_player(speakers, "speakers", "headset"));
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    ASSERT_TRUE(harness->pin_player(headset, "headset", "speakers"));
    auto a = tone_mic("vmic_a", 1000.0);
    testing_support::LogCapture log;
    auto s = start(audio_engine::source_id_hash("vmic_a"), audio_engine::loopback_source().id);
    ASSERT_TRUE(s.control);
    const auto rotated = SteadyClock::now();
    s.send(rotate(1));
    sleep_s(0.8);
    ASSERT_TRUE(harness->set_default_sink("headset"));
    sleep_s(0.6);
    // Pinned to the output it opened on: the stream does not follow the default by itself.
    for (const auto& f : drain(s.system_tap)) {
        ASSERT_GT(std::abs(dominant_hz(f.samples) - 880.0), 60.0);
    }
    s.send(cmd::ReopenSystem{});
    EXPECT_TRUE(tone_arrives(s.system_tap, 880.0));
    // The new stream's stamps can trail the file's end on a loaded machine; give it time to reach the file.
    sleep_s(1.5);
    const double expected = seconds_since(rotated);
    ASSERT_TRUE(s.control->stop());

    EXPECT_TRUE(log.contains("INFO audio_engine::wasapi ReopenSystem(win): loopback re-bound to current default output"));
    const auto audio = read_pcm16(chunk_file(1, "system"));
    EXPECT_NEAR(static_cast<double>(audio.size()) / 16000.0, expected, 0.25);
    EXPECT_NEAR(dominant_hz(seconds(audio, 0.1, 0.7)), 440.0, 5.0);
    EXPECT_TRUE(tone_in_tail(chunk_file(1, "system"), 2.0, 880.0));
}

TEST_F(CaptureControlTest, AMicWhoseDeviceGoesAwayDiesOnceAndDoesNotMove) {
    default_output_plays_440();
    auto a = tone_mic("vmic_a", 1000.0);
    auto b = tone_mic("vmic_b", 600.0);  // somewhere a stream could silently move to
    ASSERT_TRUE(harness->set_default_source("vmic_b"));
    auto s = start(audio_engine::source_id_hash("vmic_a"), audio_engine::loopback_source().id);
    ASSERT_TRUE(s.control);
    s.send(rotate(1));
    sleep_s(0.4);
    ASSERT_TRUE(harness->unload_module(a.source_module));

    auto died = s.events.recv_for(3s);
    ASSERT_TRUE(died);
    const auto* event = std::get_if<ev::StreamDied>(&*died);
    ASSERT_NE(event, nullptr) << audio_engine::debug_string(*died);
    EXPECT_EQ(event->track, audio_engine::CaptureTrack::Mic);
    const auto* reason = std::get_if<audio_engine::StreamError>(&event->reason);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->message.rfind("PipeWire: record stream on vmic_a ended: ", 0), 0u) << reason->message;

    const auto counted = s.mic_counters->load().samples;
    sleep_s(0.8);
    EXPECT_FALSE(s.events.try_recv()) << "more than one event";
    EXPECT_EQ(s.mic_counters->load().samples, counted) << "the mic went on elsewhere";
    auto outputs = harness->pactl({"list", "short", "source-outputs"});
    ASSERT_TRUE(outputs) << outputs.error();
    // Only the system capture is left of this client's streams (the other lines are the remapped mics).
    std::size_t ours = 0;
    for (std::size_t at = outputs->find("protocol-native.c"); at != std::string::npos; at = outputs->find("protocol-native.c", at + 1))
        ++ours;
    EXPECT_EQ(ours, 1u) << *outputs;

    // The session goes on; at the end the dead capture's error is the control thread's result.
    auto stopped = s.control->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), reason->message);
}

TEST_F(CaptureControlTest, AnUnknownSourceIdFailsTheStart) {
    auto a = tone_mic("vmic_a", 1000.0);
    audio_engine::CaptureStartParams params;
    params.backend = backend;
    params.mic_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.system_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.mic_source_id = 12345;
    params.system_source_id = audio_engine::loopback_source().id;
    auto control = audio_engine::CaptureControl::start(std::move(params));
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().display(), "source not found: id=12345");
}

TEST_F(CaptureControlTest, AClipRecordsOneSourceForTheDuration) {
    auto a = tone_mic("vmic_a", 1000.0);
    const auto path = chunks.path() / "clip.wav";
    const auto begun = SteadyClock::now();
    // Long enough for a fresh stream on a null-sink source to get its first data (up to 2 s).
    auto clip = audio_engine::capture_clip(backend, source_named("vmic_a"), 3000ms, path);
    ASSERT_TRUE(clip) << clip.error().display();
    EXPECT_FALSE(*clip);
    EXPECT_GE(seconds_since(begun), 3.0);
    const auto audio = read_pcm16(path);
    EXPECT_NEAR(static_cast<double>(audio.size()) / 16000.0, 3.0, 0.1);
    EXPECT_NEAR(dominant_hz(seconds(audio, 2.3, 2.9)), 1000.0, 5.0);
}

}  // namespace
}  // namespace platform_linux::testing
