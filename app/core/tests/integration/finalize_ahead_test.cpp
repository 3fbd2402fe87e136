// A meeting recorded through a private sound server with the recorder's chunk worker running (and
// transcribing the chunks as they close), then finalized, against the same recording finalized
// without anything done ahead: the transcript, the archive's samples and the manifest (its
// finalize time aside) are the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/session_fixture.hpp"
#include "support/speaker_room.hpp"
#include "testing/log_lines.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool voices(const fs::path& wav, std::uint32_t seconds, int speaker) {
    std::vector<std::int16_t> pcm(std::size_t{seconds} * 16000, 0);
    app_core_test::speak(pcm, speaker, 0, seconds * 1000, 8000.0, 10);
    return wav::write_wav_i16(wav, pcm, 16000).has_value();
}

// Waits for the worker to have made `name` in the chunk's folder: the echo-cancelled file's stamp,
// written once the file is, or the chunk's transcription.
bool made_ahead(const fs::path& session, int index, std::string_view name) {
    const fs::path stamp = session / fmt::format("chunks/{:04}", index) / name;
    const auto give_up = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(stamp))
        if (std::chrono::steady_clock::now() > give_up) return false;
        else std::this_thread::sleep_for(20ms);
    return true;
}

// The recording as it would be without the worker: its files alone, nothing made ahead.
void copy_without_ahead(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    fs::remove_all(to / "archive_segments");
    for (const auto& e : fs::recursive_directory_iterator(to)) {
        const auto name = e.path().filename().string();
        if (name == "mic_aec.wav" || name.ends_with(".ahead") || name == "transcript.ahead.json") fs::remove(e.path());
    }
}

// A file's text without the lines that say when it was made.
std::string untimed(const fs::path& file) {
    std::istringstream in(testing_support::read_file(file));
    std::string out, line;
    while (std::getline(in, line))
        if (line.find("_at_unix_seconds\"") == std::string::npos) out += line + "\n";
    return out;
}

void stub_words(app_core::state::AppState& app) {
    pl::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
}

bool finalize(const fs::path& profile, const std::string& id) {
    app_core::state::AppState app(profile);
    app_core::state::VaultState vault;
    stub_words(app);
    fin::FinalizeRequest req;
    req.session_id = id;
    req.skip_label_gate = true;
    auto out = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    fin::join_background_mixdowns();
    EXPECT_TRUE(out) << out.error().message();
    return out.has_value();
}

TEST(FinalizeAhead, WorkerDuringTheRecordingLeavesTheSameMeeting) {
    auto started = testing_support::PulseHarness::start();
    ASSERT_TRUE(started) << started.error();
    auto& harness = **started;
    testing_support::TempDir profile, plain;
    const fs::path mic_wav = profile / "mic-voice.wav", far_wav = profile / "far-voice.wav";
    ASSERT_TRUE(voices(mic_wav, 20, 2));
    ASSERT_TRUE(voices(far_wav, 20, 0));
    auto room = app_core_test::speaker_room(harness, mic_wav);
    ASSERT_TRUE(room) << room.error();

    auto config = recording_test::recorder_config(profile.path(), room->mic, room->backend, "ahead");
    config.archive_ahead_kbps = recording::compress::kMeetingOpusKbps;
    {
        app_core::state::AppState app(profile.path());
        stub_words(app);
        config.transcribe_ahead = pl::transcribe_ahead(app);
    }
    auto recorder = recording::recorder::Recorder::start(config);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(harness.play_into_sink("speakers", far_wav));
    const fs::path session = profile / "sessions" / "ahead";
    // Three chunks of the meeting's length (the sound server plays in real time); the first two are
    // done ahead while the next is recorded.
    for (int index = 1; index <= 2; ++index) {
        std::this_thread::sleep_for(3s);
        auto rotated = (*recorder)->rotate_chunk(0);
        ASSERT_TRUE(rotated && *rotated);
        // The far side speaks again in the chunk just begun: a chunk whose system track is silent gets
        // no echo cancelling, and on a busy machine the waits below can outlast the first playback.
        ASSERT_TRUE(harness.play_into_sink("speakers", far_wav));
        ASSERT_TRUE(made_ahead(session, index, "mic_aec.wav.ahead")) << "chunk " << index;
        ASSERT_TRUE(made_ahead(session, index, "transcript.ahead.json")) << "chunk " << index;
    }
    std::this_thread::sleep_for(2s);
    auto stopped = recording::recorder::Recorder::stop(std::move(*recorder));
    ASSERT_TRUE(stopped) << stopped.error().message();
    harness.stop();

    const fs::path other = plain / "sessions" / "ahead";
    copy_without_ahead(session, other);
    {
        testing_support::LogLines capture;
        ASSERT_TRUE(finalize(profile.path(), "ahead"));
        for (int index = 1; index <= 2; ++index)
            EXPECT_EQ(capture.matching(fmt::format("chunk {}: transcribed during the recording", index)).size(), 1u) << index;
    }
    ASSERT_TRUE(finalize(plain.path(), "ahead"));

    for (const char* file : {"transcript.json", "transcript.dedup.json", "transcript.md"})
        EXPECT_EQ(untimed(session / file), untimed(other / file)) << file;
    auto a = recording::compress::decode_opus(session / "meeting.opus"), b = recording::compress::decode_opus(other / "meeting.opus");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->samples, b->samples);
    auto ma = records::load_manifest(session), mb = records::load_manifest(other);
    ASSERT_TRUE(ma && mb);
    ASSERT_TRUE(ma->finalized_at_unix_seconds);
    mb->finalized_at_unix_seconds = ma->finalized_at_unix_seconds;
    EXPECT_EQ(ma->to_json_pretty().value_or("a"), mb->to_json_pretty().value_or("b"));
    for (int index = 1; index <= 3; ++index)
        EXPECT_EQ(ma->chunks[index - 1].mic_aec_wav_relative, jsonrec::Path(fmt::format("chunks/{:04}/mic_aec.wav", index)));
    EXPECT_FALSE(fs::exists(session / "archive_segments"));
}

}  // namespace
