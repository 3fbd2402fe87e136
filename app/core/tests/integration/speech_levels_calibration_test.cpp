// Calibration against a private sound server: the source listing is the server's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app_core/commands/speech_levels.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/speech_levels.hpp"
#include "testing/pulse_harness.hpp"

namespace {

namespace cmd = app_core::commands::speech_levels;
namespace store = recording::speech_levels;
namespace fs = std::filesystem;

class CalibrationOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing_support::PulseHarness::start();
        ASSERT_TRUE(started) << started.error();
        harness = std::move(*started);
        platform_linux::PulseOptions options;
        options.server = harness->server();
        backend = platform_linux::make_pulse_backend(options);
    }

    std::unique_ptr<testing_support::PulseHarness> harness;
    std::shared_ptr<audio_engine::CaptureBackend> backend;
    testing_support::TempDir profile;
};

TEST_F(CalibrationOnSoundServer, UnknownSourceIsARecordingError) {
    app_core::state::AppState app(profile.path());
    auto never = [](const audio_engine::SourceInfo&, std::chrono::milliseconds,
                    const fs::path&) -> audio_engine::EngineResult<bool> {
        ADD_FAILURE() << "nothing may be recorded";
        return false;
    };
    auto r = cmd::calibrate_speech_level(app, 12345, "Nothing", cmd::sound_server_clip_capture(backend, never));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TAMSU-E010");
    EXPECT_EQ(r.error().message(), "recording: mic source 12345 not found");
    EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP));
    EXPECT_FALSE(fs::exists(profile / store::FILE_NAME));
}

}  // namespace
