/*
 * Gives capture tests known tones to listen for and a started session to command. A test first
 * loads its sinks and microphones, then calls start with two source ids, and from there on sends
 * commands through the session and reads its taps. The tone helpers recognise a source by its
 * frequency, so a test can tell which device is being captured. Reading a tap removes the frame,
 * which is why the wait helpers also discard what they skip.
 */
#pragma once
// Integration fixture for capture: a private server whose default output plays a tone, microphones fed with
// tones, and a running capture control thread with taps and a device-event channel.
#include <algorithm>
#include <chrono>
#include <thread>

#include "audio_engine/capture_control.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/tone_analysis.hpp"
#include "testing/temp_dir.hpp"

namespace platform_linux::testing {

using testing_support::dominant_hz;
using testing_support::read_pcm16;
using testing_support::rms;
using testing_support::seconds;

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Holds the test's ends of one capture run. The counters are shared with the capture side and can
// be read while it runs. The control pointer stays null if starting failed, and send must not be
// called then.
struct CaptureSession {
    std::unique_ptr<audio_engine::CaptureControl> control;
    std::shared_ptr<audio_engine::ChunkCounters> mic_counters = std::make_shared<audio_engine::ChunkCounters>();
    std::shared_ptr<audio_engine::ChunkCounters> system_counters = std::make_shared<audio_engine::ChunkCounters>();
    audio_engine::TapReceiver mic_tap;
    audio_engine::TapReceiver system_tap;
    audio_engine::DeviceEventReceiver events;

    void send(audio_engine::CaptureCommand command) const {
        // A failed send is recorded as a fatal failure but returns only from this function, so the
        // calling test carries on.
        auto sent = control->send(std::move(command));
        ASSERT_TRUE(sent) << sent.error().display();
    }
};

class CaptureFixture : public PulseFixture {
protected:
    static constexpr double kToneSeconds = 12.0;

    // A null sink playing a tone for the rest of the test; the player's pid.
    pid_t playing_sink(const std::string& name, double hz) {
        load_sink(name, name + " output");
        auto wav = harness->make_tone_wav(name + "-tone.wav", hz, kToneSeconds);
        // The fatal ASSERT macros work only in functions returning void, so helpers that return a
        // value record the failure with EXPECT and go on with a fallback.
        EXPECT_TRUE(wav) << wav.error();
        auto player = harness->play_into_sink(name, wav.value_or(""));
        EXPECT_TRUE(player) << player.error();
        // A failed start gives -1, which kill() takes as all the processes it may signal, so check
        // the pid before sending a signal to it.
        return player.value_or(-1);
    }

    testing_support::VirtualMic tone_mic(const std::string& name, double hz) {
        auto wav = harness->make_tone_wav(name + "-tone.wav", hz, kToneSeconds);
        EXPECT_TRUE(wav) << wav.error();
        auto mic = harness->load_virtual_mic(name, name + " mic", wav.value_or(""));
        EXPECT_TRUE(mic) << mic.error();
        return mic.value_or(testing_support::VirtualMic{});
    }

    // The default output ("speakers") plays 440 Hz; the player's pid.
    pid_t default_output_plays_440() {
        const pid_t player = playing_sink("speakers", 440.0);
        // The sink has to be loaded before it can be made the default.
        EXPECT_TRUE(harness->set_default_sink("speakers"));
        return player;
    }

    // Starts capture with both taps attached and waits until both deliver frames.
    CaptureSession start(std::uint32_t mic_id, std::uint32_t system_id, bool request_os_aec = false) {
        CaptureSession s;
        auto [event_tx, event_rx] = audio_engine::channel<audio_engine::DeviceEvent>();
        s.events = std::move(event_rx);
        audio_engine::CaptureStartParams params;
        params.backend = backend;
        params.event_tx = std::move(event_tx);
        params.mic_counters = s.mic_counters;
        params.system_counters = s.system_counters;
        params.mic_source_id = mic_id;
        params.system_source_id = system_id;
        params.request_os_aec = request_os_aec;
        auto control = audio_engine::CaptureControl::start(std::move(params));
        EXPECT_TRUE(control) << control.error().display();
        // Without a control there is nothing to send the taps to. The failure is already recorded,
        // and the caller gets a session with a null control.
        if (!control) return s;
        s.control = std::move(*control);
        auto [mic_tx, mic_rx] = audio_engine::channel<audio_engine::TapFrame>();
        auto [sys_tx, sys_rx] = audio_engine::channel<audio_engine::TapFrame>();
        s.mic_tap = std::move(mic_rx);
        s.system_tap = std::move(sys_rx);
        // Taps are attached by command once capture runs, so each receiver starts with whatever is
        // captured after its command is handled.
        s.send(audio_engine::capture_command::SetMicTap{std::move(mic_tx)});
        s.send(audio_engine::capture_command::SetSystemTap{std::move(sys_tx)});
        // Each wait takes up to 5 s. Once both have passed, a test can change devices knowing that
        // sound was flowing on both tracks.
        EXPECT_TRUE(audible_frame(s.mic_tap)) << "no mic frames";
        EXPECT_TRUE(audible_frame(s.system_tap)) << "no system frames";
        return s;
    }

    // Waits (bounded) for a tapped frame that is not silence.
    static bool audible_frame(audio_engine::TapReceiver& tap) {
        const auto deadline = SteadyClock::now() + 5s;
        while (SteadyClock::now() < deadline) {
            // The short receive timeout lets the loop look at its deadline even when no frames
            // come. Frames with an RMS of 100 or less count as silence.
            auto f = tap.recv_for(100ms);
            if (f && rms(f->samples) > 100.0) return true;
        }
        return false;
    }

    // Waits (bounded) for a tapped frame whose strongest frequency is near `hz`.
    static bool tone_arrives(audio_engine::TapReceiver& tap, double hz, std::chrono::milliseconds within = 6s) {
        const auto deadline = SteadyClock::now() + within;
        while (SteadyClock::now() < deadline) {
            auto f = tap.recv_for(100ms);
            // Loudness is tested first, because the strongest frequency of near silence says
            // nothing. For 440 Hz a result between 380 and 500 Hz is accepted, so tones used in
            // one test should lie at least 120 Hz apart.
            if (f && rms(f->samples) > 100.0 && std::abs(dominant_hz(f->samples) - hz) < 60.0) return true;
        }
        return false;
    }

    // Every frame still queued on the tap; taps are unbounded, so tests drain what they no longer need.
    static std::vector<audio_engine::TapFrame> drain(audio_engine::TapReceiver& tap) {
        // Does not wait: it stops as soon as the queue is empty, and frames that arrive later stay
        // on the tap.
        std::vector<audio_engine::TapFrame> out;
        while (auto f = tap.try_recv()) out.push_back(*f);
        return out;
    }

    std::filesystem::path chunk_file(std::uint32_t index, const char* track) {
        // The index is padded to four digits, so chunk 7 with track "mic" becomes 0007/mic.wav. A
        // folder that already exists is no error, and this lets both tracks of a chunk share it.
        auto folder = chunks.path() / fmt::format("{:04}", index);
        std::filesystem::create_directories(folder);
        return folder / (std::string(track) + ".wav");
    }

    audio_engine::capture_command::RotateChunk rotate(std::uint32_t index) {
        return {index, chunk_file(index, "mic"), chunk_file(index, "system")};
    }

    // Returns a copy, since the list ends with this call. A missing key fails the test and gives
    // an empty SourceInfo.
    audio_engine::SourceInfo source_named(std::string_view key) {
        auto list = backend->list_sources();
        EXPECT_TRUE(list) << list.error().display();
        if (!list) return {};
        auto it = std::ranges::find_if(*list, [&](const auto& s) { return s.key.value == key; });
        EXPECT_TRUE(it != list->end()) << key;
        return it != list->end() ? *it : audio_engine::SourceInfo{};
    }

    static double seconds_since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }
    static void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

    // Root of the chunk folders, removed with the fixture, so recordings must be examined before
    // the test ends.
    testing_support::TempDir chunks;
};

}  // namespace platform_linux::testing
