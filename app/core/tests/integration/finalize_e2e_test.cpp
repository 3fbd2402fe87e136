// A meeting recorded through a private sound server (test voices on the microphone and on the
// speakers: the tone "speakers" the generated models know), then finalized with the production
// operations, the stub speech engine, the generated diarization and voiceprint models, and a
// summary from a loopback provider.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/settings.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "audio_engine/topology.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/speaker_room.hpp"
#include "support/voiceprint_models.hpp"
#include "testing/fake_provider.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `seconds` of test voices at 16 kHz: each (speaker, from, to) in milliseconds.
bool voices(const fs::path& wav, std::uint32_t seconds, std::initializer_list<std::tuple<int, std::uint32_t, std::uint32_t>> turns) {
    std::vector<std::int16_t> pcm(std::size_t{seconds} * 16000, 0);
    for (const auto& [k, from, to] : turns) app_core_test::speak(pcm, k, from, to, 8000.0, 10);
    return wav::write_wav_i16(wav, pcm, 16000).has_value();
}

TEST(FinalizeEndToEnd, RecordedSpeechBecomesAFinishedMeeting) {
    auto started = testing_support::PulseHarness::start();
    ASSERT_TRUE(started) << started.error();
    auto& harness = **started;
    testing_support::TempDir profile;
    // The room's speaker 2 on the microphone; the far side's speakers 0 and 1 take turns on the speakers.
    const fs::path mic_wav = profile / "mic-voice.wav";
    const fs::path far_wav = profile / "far-voices.wav";
    ASSERT_TRUE(voices(mic_wav, 18, {{2, 0, 18000}}));
    ASSERT_TRUE(voices(far_wav, 14, {{0, 0, 3500}, {1, 3500, 7000}, {0, 7000, 10500}, {1, 10500, 14000}}));

    auto room = app_core_test::speaker_room(harness, mic_wav);
    ASSERT_TRUE(room) << room.error();

    const auto config = recording_test::recorder_config(profile.path(), room->mic, room->backend, "e2e");
    auto recorder = recording::recorder::Recorder::start(config);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(harness.play_into_sink("speakers", far_wav));
    std::this_thread::sleep_for(14s);  // the length of the meeting: more than one 10 s diarization window
    auto stopped = recording::recorder::Recorder::stop(std::move(*recorder));
    ASSERT_TRUE(stopped) << stopped.error().message();
    harness.stop();

    // The generated diarization and voiceprint models, the voxseg route, and an OpenAI-compatible
    // provider on 127.0.0.1 that answers the summary and the chapters.
    app_core_test::VoiceprintModels models;
    testing_support::FakeProvider provider;
    const std::string reply = R"({"tldr":"The budget review starts now.","action_items":[],"decisions":["Start the review"],)"
                              R"("open_questions":[],"key_topics":["budget"],"chapters":[{"title":"Start","start_hms":"00:00:00"}]})";
    provider.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(reply)});
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    app_core::state::DecryptedKeys keys;
    keys.providers[records::ProviderKind::openai] = records::ProviderConfig{"sk-e2e-0123456789", std::nullopt, provider.base_url() + "/v1"};
    vault.store_keys(keys);
    records::Settings shared;
    shared.default_summary_provider = records::ProviderKind::openai;
    ASSERT_TRUE(app_core::settings::save_settings(shared, app.settings_path()));
    auto machine = app.load_machine_settings();
    machine.diarizer = "voxseg";
    ASSERT_TRUE(app_core::settings::save_machine_settings(machine, app.settings_path(), app.machine()));
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));

    std::vector<fin::FinalizeProgress> reports;
    fin::FinalizeRequest req;
    req.session_id = "e2e";
    app_core_test::LogCapture log;
    auto outcome = fin::run_finalize(app, vault, req, [&](fin::FinalizeProgress p) { reports.push_back(p); });
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The speakers found have no names yet: the meeting waits at the label gate, then goes on.
    ASSERT_TRUE(std::holds_alternative<fin::NeedsLabels>(*outcome));
    EXPECT_FALSE(std::get<fin::NeedsLabels>(*outcome).clusters.empty());
    auto resumed = fin::resume_after_labels(app, vault, req, [&](fin::FinalizeProgress p) { reports.push_back(p); });
    fin::join_background_mixdowns();
    ASSERT_TRUE(resumed) << resumed.error().message();
    ASSERT_TRUE(*resumed) << "the loopback provider summarised the meeting";
    EXPECT_EQ((*resumed)->structured.tldr, "The budget review starts now.");

    std::vector<std::string> stages;
    for (const auto& r : reports) stages.push_back(r.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"finalizing", "echo-cancelling", "transcribing", "deduping", "awaiting-labels", "finalizing",
                                                "summarizing", "chaptering", "compressing", "done"}));
    const fs::path dir = profile / "sessions" / "e2e";
    const auto transcript = records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.json"));
    ASSERT_TRUE(transcript);
    ASSERT_FALSE(transcript->chunks.empty());
    std::size_t tracks = 0;
    for (const auto& c : transcript->chunks) tracks += c.tracks.size();
    EXPECT_GE(tracks, 2u) << "both tracks transcribed";
    // The room is one local speaker, so the far side is the one diarized: each of its segments in the
    // transcript in use carries the speaker the models gave it.
    const auto deduped = records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.dedup.json"));
    ASSERT_TRUE(deduped);
    std::size_t far_segments = 0;
    for (const auto& c : deduped->chunks)
        for (const auto& t : c.tracks)
            for (const auto& segment : t.segments) {
                if (t.track != records::TrackKind::system) continue;
                ++far_segments;
                EXPECT_TRUE(segment.speaker_id) << segment.text;
            }
    EXPECT_GE(far_segments, 1u);
    EXPECT_EQ(log.matching("falling back to k-means").size(), 0u) << "the voxseg route ran on the generated models";
    EXPECT_NE(testing_support::read_file(dir / "transcript.md").find("Stub words"), std::string::npos);
    // The summary request carried the meeting's transcript; summary.json holds the answer.
    ASSERT_GE(provider.request_count(), 1u);
    EXPECT_NE(provider.requests().front().body.find("Stub words"), std::string::npos);
    EXPECT_NE(testing_support::read_file(dir / "summary.json").find("The budget review starts now."), std::string::npos);
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_GT(decoded->samples.size(), 2u * 16000 * 4);
    const auto manifest = records::load_manifest(dir);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->finalized_at_unix_seconds);
    EXPECT_FALSE(manifest->interrupted);
    EXPECT_FALSE(manifest->diarization_unavailable);
    ASSERT_FALSE(manifest->cluster_sides.empty());
    EXPECT_EQ(manifest->cluster_sides.front().side, records::Side::remote);
    EXPECT_EQ(fin::read_finalize_status(dir)->stage, "done");
}

}  // namespace
