// Calibration against a private sound server: a virtual microphone speaks and the engine's clip capture
// records it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "recording/mic/speech_levels.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/pulse_harness.hpp"

namespace {

namespace cmd = app_core::commands::speech_levels;
namespace store = recording::speech_levels;
namespace fs = std::filesystem;

// Runs calibration end to end: the clip capture records a source into the profile, and
// calibrate_speech_level turns the clip into a history entry stored under the device's label. One
// test uses a real capture of generated speech; the other asks for an id that no source has and
// passes a recording function that must not run. Both then look into the profile, where no clip
// may remain.
class CalibrationOnSoundServer : public platform_linux::testing::PulseFixture {
protected:
    testing_support::TempDir profile;
};

TEST_F(CalibrationOnSoundServer, StoresASampleFromSpokenAudioAndRemovesTheClip) {
    auto wav = harness->make_speech_wav("speech.wav",
                                        "Testing the microphone level. One, two, three, four, five, six. "
                                        "This is how loud I usually talk in a meeting with my colleagues.");
    ASSERT_TRUE(wav) << wav.error();
    auto mic = harness->load_virtual_mic("calib_mic", "Calibration Mic", *wav);
    ASSERT_TRUE(mic) << mic.error();

    app_core::state::AppState app(profile.path());
    // The full 8 s: a fresh source may deliver its first data only after about 2 s.
    auto r = cmd::calibrate_speech_level(app, audio_engine::source_id_hash(mic->source_name), "Calibration Mic",
                                         cmd::sound_server_clip_capture(backend));
    ASSERT_TRUE(r) << r.error().message();

    EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP));
    const auto levels = store::load(profile.path());
    ASSERT_EQ(levels.devices.count("Calibration Mic"), 1u);
    const auto& history = levels.devices.at("Calibration Mic").history;
    // The profile is new for each test, so one calibration gives exactly one entry.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].source, store::LevelSource::Calibration);
    EXPECT_FALSE(history[0].voice_processed);
    // A calibration belongs to no meeting, so the session id stays empty.
    EXPECT_FALSE(history[0].session_id);
    EXPECT_FALSE(history[0].residue_dbfs);
    // 0 dBFS is full scale, so no level can lie above it; the lower bound rules out a clip that
    // recorded only silence.
    EXPECT_GT(history[0].speech_dbfs, -50.0f);
    EXPECT_LE(history[0].speech_dbfs, 0.0f);
}

TEST_F(CalibrationOnSoundServer, UnknownSourceIsARecordingError) {
    app_core::state::AppState app(profile.path());
    // Takes the place of the recording step. ADD_FAILURE is used because the lambda returns a
    // value, which rules out ASSERT; false merely completes the call.
    auto never = [](const audio_engine::SourceInfo&, std::chrono::milliseconds,
                    const fs::path&) -> audio_engine::EngineResult<bool> {
        ADD_FAILURE() << "nothing may be recorded";
        return false;
    };
    auto r = cmd::calibrate_speech_level(app, 12345, "Nothing", cmd::sound_server_clip_capture(backend, never));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TAMSU-E010");
    EXPECT_EQ(r.error().message(), "recording: mic source 12345 not found");
    // The lookup fails before anything is recorded or stored, so neither the clip nor the levels
    // file appears.
    EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP));
    EXPECT_FALSE(fs::exists(profile / store::FILE_NAME));
}

}  // namespace
