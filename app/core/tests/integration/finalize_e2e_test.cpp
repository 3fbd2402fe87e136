// A meeting recorded through a private sound server (spoken words on the microphone and on the
// speakers), then finalized with the production operations and the stub speech engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/pipeline/stub_asr.hpp"
#include "audio_engine/topology.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/compress.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool speak(const fs::path& wav, const std::string& words) {
    return std::system(("espeak-ng -s 150 -w " + wav.string() + " '" + words + "' >/dev/null 2>&1").c_str()) == 0;
}

TEST(FinalizeEndToEnd, RecordedSpeechBecomesAFinishedMeeting) {
    auto started = testing_support::PulseHarness::start();
    ASSERT_TRUE(started) << started.error();
    auto& harness = **started;
    testing_support::TempDir profile;
    const fs::path mic_wav = profile / "mic-words.wav";
    const fs::path far_wav = profile / "far-words.wav";
    ASSERT_TRUE(speak(mic_wav, "good morning everyone, the budget review starts now"));
    ASSERT_TRUE(speak(far_wav, "thanks, I can hear you clearly from the office"));

    ASSERT_TRUE(harness.load_null_sink("speakers", "speakers", "device.form_factor=speaker"));
    ASSERT_TRUE(harness.set_default_sink("speakers"));
    platform_linux::PulseOptions options;
    options.server = harness.server();
    std::shared_ptr<audio_engine::CaptureBackend> backend = platform_linux::make_pulse_backend(options);
    auto mic = harness.load_virtual_mic("desk", "Desk mic", mic_wav);
    ASSERT_TRUE(mic) << mic.error();
    auto listed = backend->list_sources();
    ASSERT_TRUE(listed);
    audio_engine::SourceInfo source;
    for (const auto& s : *listed)
        if (s.key.value == mic->source_name) source = s;
    ASSERT_FALSE(source.key.value.empty());

    const auto config = recording_test::recorder_config(profile.path(), source, backend, "e2e");
    auto recorder = recording::recorder::Recorder::start(config);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(harness.play_into_sink("speakers", far_wav));
    std::this_thread::sleep_for(6s);  // the length of the meeting being recorded
    auto stopped = recording::recorder::Recorder::stop(std::move(*recorder));
    ASSERT_TRUE(stopped) << stopped.error().message();
    harness.stop();

    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    app.set_services(std::make_shared<pl::Services>(pl::with_stub_asr(pl::production_services(), "stub words")));
    std::vector<fin::FinalizeProgress> reports;
    fin::FinalizeRequest req;
    req.session_id = "e2e";
    auto outcome = fin::run_finalize(app, vault, req, [&](fin::FinalizeProgress p) { reports.push_back(p); });
    fin::join_background_mixdowns();
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_TRUE(std::holds_alternative<fin::Completed>(*outcome));
    EXPECT_FALSE(std::get<fin::Completed>(*outcome).summary) << "no summary provider is configured";

    std::vector<std::string> stages;
    for (const auto& r : reports) stages.push_back(r.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"finalizing", "echo-cancelling", "transcribing", "deduping", "summarizing", "chaptering",
                                                "compressing", "done"}));
    const fs::path dir = profile / "sessions" / "e2e";
    const auto transcript = records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.json"));
    ASSERT_TRUE(transcript);
    ASSERT_FALSE(transcript->chunks.empty());
    std::size_t tracks = 0;
    for (const auto& c : transcript->chunks) tracks += c.tracks.size();
    EXPECT_GE(tracks, 2u) << "both tracks transcribed";
    EXPECT_NE(testing_support::read_file(dir / "transcript.md").find("Stub words"), std::string::npos);
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_GT(decoded->samples.size(), 2u * 16000 * 4);
    const auto manifest = records::load_manifest(dir);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->finalized_at_unix_seconds);
    EXPECT_FALSE(manifest->interrupted);
    EXPECT_TRUE(manifest->diarization_unavailable) << "no diarization model in this build";
    EXPECT_EQ(fin::read_finalize_status(dir)->stage, "done");
}

}  // namespace
