// A recording on a private sound server with the live engines the builder picks from a profile: spoken
// sentences on the microphone and on the default output reach the live updates and live_transcript.jsonl.
// With real models (TAMSU_TEST_MODELS_DIR holding ggml-base.en.bin) the final lines carry the words;
// with the generated Parakeet model they carry its noise words.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app_core/commands/recording/live_engine.hpp"
#include "app_core/models.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/recorder/recorder.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using recording::recorder::Recorder;

constexpr auto kRecordFor = 30s;

std::optional<std::filesystem::path> real_whisper() {
    const char* dir = std::getenv("TAMSU_TEST_MODELS_DIR");
    if (!dir) return std::nullopt;
    const auto p = std::filesystem::path(dir) / "ggml-base.en.bin";
    return std::filesystem::is_regular_file(p) ? std::optional(p) : std::nullopt;
}

TEST(LiveRecording, SpokenWordsReachFinalLinesOnBothTracksInSessionTime) {
    auto harness = testing_support::PulseHarness::start();
    ASSERT_TRUE(harness) << harness.error();
    auto& h = **harness;
    platform_linux::PulseOptions options;
    options.server = h.server();
    std::shared_ptr<audio_engine::CaptureBackend> backend = platform_linux::make_pulse_backend(options);

    testing_support::TempDir profile;
    const auto models = profile / "models";
    const auto real = real_whisper();
    if (real) {
        std::filesystem::create_directories(models);
        std::filesystem::create_symlink(*real, models / "ggml-base.en.bin");
    } else {
        ASSERT_TRUE(testing_support::onnx::parakeet::write_parakeet_model(models / "parakeet" / "parakeet-tdt-0.6b-v2-int8"));
    }
    ::unsetenv("TAMSU_WHISPER_MODEL_DIR");
    ::unsetenv("TAMSU_PARAKEET_MODEL_DIR");
    records::MachineSettings settings;
    settings.asr.faint_audio_marker = false;
    auto choice = app_core::commands::recording::build_live_engine(settings, models, {});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->primary->id(), real ? "whisper-local" : "parakeet-local");

    // Each sentence after 3 s of quiet, so it starts once the recording runs; then quiet again.
    auto speech = [&](const std::string& name, const std::string& text) {
        auto raw = h.make_speech_wav(name + "-raw.wav", text);
        EXPECT_TRUE(raw) << raw.error();
        const auto padded = h.dir() / (name + ".wav");
        auto out = testing_support::run_program({"sox", raw.value_or(""), "-r", "16000", "-c", "1", "-b", "16", padded.string(), "pad", "3", "6"});
        EXPECT_TRUE(out) << out.error();
        return padded;
    };
    const auto mic_wav = speech("mic", "Please send the quarterly budget report to the finance team");
    const auto out_wav = speech("out", "The weather in the mountains will be sunny tomorrow morning");
    ASSERT_TRUE(h.load_null_sink("speakers", "speakers", "device.form_factor=speaker"));
    ASSERT_TRUE(h.set_default_sink("speakers"));
    // The mic's sentence is fed once the recorder runs, as the output's is: a loaded machine can take
    // longer than the lead-in of quiet to start the recorder.
    const auto quiet_wav = h.dir() / "quiet.wav";
    auto quiet = testing_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", quiet_wav.string(), "trim", "0", "0.1"});
    ASSERT_TRUE(quiet) << quiet.error();
    auto mic = h.load_virtual_mic("desk", "Desk mic", quiet_wav);
    ASSERT_TRUE(mic) << mic.error();
    std::optional<audio_engine::SourceInfo> mic_source;
    for (const auto& s : backend->list_sources().value_or(std::vector<audio_engine::SourceInfo>{}))
        if (s.key.value == mic->source_name) mic_source = s;
    ASSERT_TRUE(mic_source);

    recording::recorder::RecorderConfig c;
    c.session_dir = profile / "sessions" / "s-1";
    c.session_id = "s-1";
    c.mic_key = mic_source->key.value;
    c.mic_node_name = mic_source->node_name;
    c.mic_description = mic_source->description;
    c.mic_source_id = mic_source->id;
    const auto loopback = audio_engine::loopback_source();
    c.system_node_name = loopback.node_name;
    c.system_description = loopback.description;
    c.system_source_id = loopback.id;
    c.backend = backend;
    c.live_mode = choice->live_mode();
    auto started = Recorder::start(std::move(c));
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(h.play_into_sink(mic->feed_sink, mic_wav));
    ASSERT_TRUE(h.play_into_sink("speakers", out_wav));
    auto updates = (*started)->take_live_updates();
    std::vector<nlohmann::json> got;
    const auto end = SteadyClock::now() + kRecordFor;
    while (SteadyClock::now() < end) {
        if (auto u = updates.try_take()) {
            got.push_back(nlohmann::json::parse(recording::live_pipeline::to_json(*u)));
        } else {
            std::this_thread::sleep_for(20ms);  // polling, bounded by the recording's length
        }
    }
    auto stopped = Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();
    while (auto u = updates.try_take()) got.push_back(nlohmann::json::parse(recording::live_pipeline::to_json(*u)));

    std::map<std::string, std::string> final_text;
    for (const auto& u : got) {
        EXPECT_NE(u["kind"]["type"], "engine_switched") << u.dump();  // the engine never failed or fell behind
        if (u["kind"]["type"] == "final") final_text[u["track"]] += u["kind"]["text"].get<std::string>() + " ";
    }
    ASSERT_TRUE(final_text.count("mic")) << "no final mic line";
    ASSERT_TRUE(final_text.count("system")) << "no final system line";
    if (real) {
        for (const char* w : {"budget", "finance"}) EXPECT_NE(final_text["mic"].find(w), std::string::npos) << final_text["mic"];
        for (const char* w : {"weather", "mountains"}) EXPECT_NE(final_text["system"].find(w), std::string::npos) << final_text["system"];
    }

    // The file holds the final lines, on the session's timeline: within the recording and, where the
    // words are real, after the 3 s of quiet (the generated model places its noise anywhere in a window).
    std::ifstream file(*stopped / "live_transcript.jsonl");
    std::set<std::string> tracks;
    for (std::string line; std::getline(file, line);) {
        const auto j = nlohmann::json::parse(line);
        tracks.insert(j["track"].get<std::string>());
        if (real) {
            EXPECT_GE(j["start_ms"].get<std::uint32_t>(), 2000u) << line;
        }
        EXPECT_LE(j["end_ms"].get<std::uint32_t>(), std::chrono::duration_cast<std::chrono::milliseconds>(kRecordFor).count() + 2000) << line;
        EXPECT_LE(j["start_ms"].get<std::uint32_t>(), j["end_ms"].get<std::uint32_t>()) << line;
    }
    EXPECT_EQ(tracks, (std::set<std::string>{"mic", "system"}));
}

}  // namespace
