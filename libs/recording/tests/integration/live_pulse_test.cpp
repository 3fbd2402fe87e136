// The live path of a real recording on a private sound server, with the engine this platform lacks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "live_asr/engine.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/recorder/recorder.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using recording::recorder::Recorder;

// Counts the live threads of this process by name. Linux keeps one directory per thread here, with
// its name in a file called comm. A thread that ends during the scan leaves an empty line and is
// not counted. The kernel keeps at most 15 characters of a name, so a longer argument could not
// match.
int threads_named(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(dir);
    return count;
}

TEST(LivePipelineOnPulse, PlaceholderEngineTurnsBothTracksRecordOnly) {
    auto harness = testing_support::PulseHarness::start();
    ASSERT_TRUE(harness) << harness.error();
    platform_linux::PulseOptions options;
    // Points the backend at the private daemon, so the machine's own sound server is not used.
    options.server = (*harness)->server();
    std::shared_ptr<audio_engine::CaptureBackend> backend = platform_linux::make_pulse_backend(options);
    auto wav = (*harness)->make_tone_wav("mic.wav", 880.0, 30.0);
    ASSERT_TRUE(wav) << wav.error();
    auto mic = (*harness)->load_virtual_mic("desk", "Desk mic", *wav);
    ASSERT_TRUE(mic) << mic.error();
    audio_engine::SourceInfo source;
    for (const auto& s : backend->list_sources().value_or(std::vector<audio_engine::SourceInfo>{}))
        if (s.key.value == mic->source_name) source = s;
    // The source stays empty when the virtual mic is not in the list, and this stops the test
    // before it records from nothing.
    ASSERT_FALSE(source.key.value.empty());

    testing_support::TempDir profile;
    recording::recorder::RecorderConfig c;
    c.session_dir = profile / "sessions" / "s-1";
    c.session_id = "s-1";
    c.mic_key = source.key.value;
    c.mic_node_name = source.node_name;
    c.mic_description = source.description;
    c.mic_source_id = source.id;
    const auto loopback = audio_engine::loopback_source();
    c.system_node_name = loopback.node_name;
    c.system_description = loopback.description;
    c.system_source_id = loopback.id;
    c.backend = backend;
    c.live_mode = recording::live_pipeline::LiveMode::realtime(std::make_shared<live_asr::SpeechAnalyzerEngine>(), {});

    auto started = Recorder::start(std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    // Taken while the recorder is still owned here, since stopping it consumes it.
    auto updates = (*started)->take_live_updates();
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Four updates are expected: an error and a switch to "off" for each of two tracks.
    while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        if (auto u = updates.try_take()) {
            got.push_back(recording::live_pipeline::to_json(*u));
        } else {
            std::this_thread::sleep_for(10ms);  // polling a condition, bounded by the deadline
        }
    }
    auto stopped = Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();
    // Checked after the stop has returned, so a pipeline thread still running at this point would
    // be a leak.
    EXPECT_EQ(threads_named("tamsu-live-pipe"), 0);

    const std::string message =
        "Live transcription stopped \xe2\x80\x94 recording continues. The transcript is produced when the recording ends.";
    // The updates of the two tracks may interleave, so each track is searched for separately.
    // Within one track the error must come before the switch to "off". The comparison is on whole
    // JSON strings, which also pins the order of the keys.
    for (const std::string track : {"mic", "system"}) {
        const auto error = R"({"track":")" + track + R"(","kind":{"type":"error","message":")" + message + R"("}})";
        const auto off = R"({"track":")" + track + R"(","kind":{"type":"engine_switched","model":"off"}})";
        const auto e = std::find(got.begin(), got.end(), error);
        const auto o = std::find(got.begin(), got.end(), off);
        EXPECT_TRUE(e != got.end() && o != got.end() && e < o) << track;
    }
    // The transcript file is created even though no text was recognised, and it must hold no
    // bytes: the error and switch updates are not written to it.
    const auto transcript = *stopped / "live_transcript.jsonl";
    ASSERT_TRUE(std::filesystem::exists(transcript));
    EXPECT_EQ(std::filesystem::file_size(transcript), 0u);
}

}  // namespace
