/*
 * Tests the commands that measure, override and list a microphone's speech level. A calibration
 * has a ClipCapture write a short WAV into the profile, measures its window peaks, deletes the
 * clip and appends a sample to the level store, one run at a time. Fake captures stand in for the
 * sound server here, while the real adapter is tested with a fake backend and recorder. Results
 * are mostly read back through the store from disk, so the saved file is checked along with the
 * return value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "recording/mic/speech_levels.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/energy_gate.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace cmd = app_core::commands::speech_levels;
namespace store = recording::speech_levels;
using app_core::error::AppError;
using app_core::state::AppState;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Samples per second of the clips; a 250 ms window is therefore 4000 samples.
constexpr std::uint32_t kRate = 16000;

// A temporary profile folder with the application state over it.
struct Profile : TempDir {
    // The folder is the base class, so it exists before app is built from its path and is removed
    // only after app is gone.
    AppState app{path()};
};

// Turns a level into a 16-bit amplitude: -20 dBFS is a factor of 0.1, so 3276.7, rounded to 3277.
std::int16_t peak_for(float dbfs) { return static_cast<std::int16_t>(std::lround(32767.0 * std::pow(10.0, dbfs / 20.0))); }

// 8 s of audio whose first 250 ms windows peak at the given levels; the rest is silence.
std::vector<std::int16_t> clip_peaking_at(const std::vector<float>& levels) {
    std::vector<std::int16_t> samples(kRate * 8, 0);
    // One sample is enough to set a window's peak. Window 2 gets its sample at 2 × 16000 / 4 + 100
    // = 8100, well inside 8000 to 11999. The clip has 32 windows, so a longer list would write
    // past its end.
    for (std::size_t i = 0; i < levels.size(); ++i) samples[i * kRate / 4 + 100] = peak_for(levels[i]);
    return samples;
}

// A clip capture that writes the given samples and reports the given voice-processing flag, noting
// where and for how long it was asked to record.
struct FakeClip {
    explicit FakeClip(std::vector<std::int16_t> s, bool vp = false) : samples(std::move(s)), voice_processed(vp) {}

    std::vector<std::int16_t> samples;
    bool voice_processed;
    // Shared, so that calls made through the returned function, which holds its own copy of the
    // pointer, are visible in this object.
    std::shared_ptr<std::vector<std::pair<fs::path, std::chrono::seconds>>> calls =
        std::make_shared<std::vector<std::pair<fs::path, std::chrono::seconds>>>();

    cmd::ClipCapture capture() const {
        // Everything is captured by value, which lets the function outlive its FakeClip; the
        // failure table below builds it from a temporary.
        return [samples = samples, vp = voice_processed, calls = calls](
                   std::uint32_t, std::chrono::seconds length, const fs::path& path) -> std::expected<bool, AppError> {
            calls->emplace_back(path, length);
            // Thrown, not returned, because a clip that can't be written is a fault of the test
            // setup and not a capture error under test.
            if (!wav::write_wav_i16(path, samples, kRate)) throw std::runtime_error("fake clip write");
            return vp;
        };
    }
};

// Eight windows with speech, already sorted. The failure table has a clip with seven, and that is
// too few.
const std::vector<float> kExamplePeaks{-40, -35, -30, -28, -26, -24, -22, -20};

void expect_error(const std::expected<void, AppError>& r, std::string_view code, std::string_view detail) {
    // Guards the calls to error() below. In a helper, ASSERT leaves only the helper, so the
    // calling test goes on.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), code);
    EXPECT_EQ(r.error().detail(), detail);
}

// ---- calibrate_speech_level ---------------------------------------------------------------------

TEST(CalibrateSpeechLevel, StoresTheMeasuredLevelAsACalibrationSample) {
    Profile profile;
    FakeClip clip{clip_peaking_at(kExamplePeaks), true};
    testing_support::LogLines log(logging::Level::Info);
    ASSERT_TRUE(cmd::calibrate_speech_level(profile.app, 7, "USB Mic", clip.capture()));

    ASSERT_EQ(clip.calls->size(), 1u);
    // The clip is recorded inside the profile under a fixed name and must be gone again once it
    // has been measured.
    EXPECT_EQ(clip.calls->front().first, profile / cmd::CALIBRATION_CLIP);
    EXPECT_EQ(clip.calls->front().second, std::chrono::seconds(8));
    EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP));

    const auto levels = store::load(profile.path());
    const auto& history = levels.devices.at("USB Mic").history;
    ASSERT_EQ(history.size(), 1u);
    const auto& s = history[0];
    // The window at index round(7 × 0.9) = 6 of the sorted peaks.
    EXPECT_EQ(s.speech_dbfs, transcript::energy_gate::peak_level(std::vector<std::int16_t>{peak_for(-22)}));
    // The amplitude is rounded to a whole number, so the level read back is only close to -22.
    EXPECT_NEAR(s.speech_dbfs, -22.0f, 0.01f);
    EXPECT_EQ(s.source, store::LevelSource::Calibration);
    EXPECT_FALSE(s.session_id);
    EXPECT_FALSE(s.residue_dbfs);
    // The flag comes from the capture's return value and is stored with the sample.
    EXPECT_TRUE(s.voice_processed);
    EXPECT_GT(s.at_unix, 1700000000);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tamsu_app speech-level calibration: -22.0 dBFS for 'USB Mic'"});

    // A second calibration adds a sample instead of replacing the first.
    ASSERT_TRUE(cmd::calibrate_speech_level(profile.app, 7, "USB Mic", clip.capture()));
    EXPECT_EQ(store::load(profile.path()).devices.at("USB Mic").history.size(), 2u);
}

TEST(CalibrateSpeechLevel, FailuresStoreNothingAndRemoveTheClip) {
    struct Case {
        // An empty detail means that only the start of the message is checked, since the rest is
        // the WAV reader's own wording.
        const char* name;
        cmd::ClipCapture capture;
        std::string_view code;
        std::string detail;
    };
    const std::string garbage = "not a wav file";
    const std::vector<Case> cases{
        {"too little speech", FakeClip{clip_peaking_at({-20, -20, -20, -20, -20, -20, -20})}.capture(), "TAMSU-E014",
         std::string(cmd::NOT_ENOUGH_SPEECH)},
        {"capture error",
         [](std::uint32_t, std::chrono::seconds, const fs::path& path) -> std::expected<bool, AppError> {
             // Leaves a partial file behind, so the test sees that the clip is removed even when
             // the capture itself fails.
             std::ofstream(path) << "partial";
             return std::unexpected(AppError::recording("calibration capture: stream died"));
         },
         "TAMSU-E010", "calibration capture: stream died"},
        {"capture task failed",
         [](std::uint32_t, std::chrono::seconds, const fs::path& path) -> std::expected<bool, AppError> {
             std::ofstream(path) << "partial";
             // An exception from the capture is turned into a returned error. It gets the
             // "calibration task failed" prefix and code E014, while an error the capture returns
             // passes through unchanged with its own code, E010.
             throw std::runtime_error("worker gone");
         },
         "TAMSU-E014", "calibration task failed: worker gone"},
        {"unreadable clip",
         [&](std::uint32_t, std::chrono::seconds, const fs::path& path) -> std::expected<bool, AppError> {
             std::ofstream(path) << garbage;
             return false;
         },
         "TAMSU-E014", ""},
    };
    for (const auto& c : cases) {
        Profile profile;
        auto r = cmd::calibrate_speech_level(profile.app, 1, "Mic", c.capture);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name;
        if (c.detail.empty())
            EXPECT_TRUE(r.error().detail().starts_with("read calibration clip: wav ")) << r.error().detail();
        else
            EXPECT_EQ(r.error().detail(), c.detail) << c.name;
        EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP)) << c.name;
        // The store's file isn't even created, so a failed calibration can't leave an empty store.
        EXPECT_FALSE(fs::exists(profile / store::FILE_NAME)) << c.name;
    }
}

TEST(CalibrateSpeechLevel, FailedSaveKeepsTheOldStore) {
    Profile profile;
    // A folder where the store's file belongs: the rename over it fails.
    fs::create_directory(profile / store::FILE_NAME);
    FakeClip clip{clip_peaking_at(kExamplePeaks)};
    auto r = cmd::calibrate_speech_level(profile.app, 1, "Mic", clip.capture());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TAMSU-E014");
    EXPECT_TRUE(r.error().detail().starts_with("save speech levels: ")) << r.error().detail();
    // The failed rename leaves what was there in place, and the clip is removed although it was
    // measured successfully.
    EXPECT_TRUE(fs::is_directory(profile / store::FILE_NAME));
    EXPECT_FALSE(fs::exists(profile / cmd::CALIBRATION_CLIP));
}

TEST(CalibrateSpeechLevel, CalibrationsRunOneAtATime) {
    Profile profile;
    const auto samples = clip_peaking_at(kExamplePeaks);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    cmd::ClipCapture slow = [&](std::uint32_t, std::chrono::seconds, const fs::path& path) -> std::expected<bool, AppError> {
        // Counts the captures running now and keeps the highest count seen.
        most = std::max(most.load(), ++inside);
        // Long enough for the four threads to overlap here if nothing held them back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!wav::write_wav_i16(path, samples, kRate)) throw std::runtime_error("write");
        --inside;
        return false;
    };
    std::vector<std::thread> runs;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        runs.emplace_back([&, i] {
            // Separate device names make a lost update visible: if two runs had loaded the same
            // old store, the later save would drop the other's device and fewer than four would
            // remain.
            if (cmd::calibrate_speech_level(profile.app, 1, "Mic " + std::to_string(i), slow)) ++ok;
        });
    for (auto& t : runs) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(store::load(profile.path()).devices.size(), 4u);
}

TEST(CalibrateSpeechLevel, GivesUpWaitingForARunningCalibration) {
    Profile profile;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    cmd::ClipCapture held = [&](std::uint32_t, std::chrono::seconds, const fs::path&) -> std::expected<bool, AppError> {
        // Set from inside the capture, so once the test sees it, the first calibration surely has
        // its turn and the second has to wait.
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::unexpected(AppError::recording("calibration capture: stopped"));
    };
    std::thread first([&] { (void)cmd::calibrate_speech_level(profile.app, 1, "Mic", held); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FakeClip clip{clip_peaking_at(kExamplePeaks)};
    // The wait is limited to 20 ms. The first run ends only after release is set below, so this
    // call can return only by giving up.
    auto r = cmd::calibrate_speech_level(profile.app, 1, "Mic", clip.capture(),
                                         {std::chrono::seconds(8), std::chrono::milliseconds(20)});
    // Release and join come before the checks. A thread still joinable when the test returns early
    // would end the whole program.
    release = true;
    first.join();
    expect_error(r, "TAMSU-E014", cmd::CALIBRATION_BUSY);
    EXPECT_TRUE(clip.calls->empty());
}

// ---- the sound-server clip capture --------------------------------------------------------------

class ListingBackend : public audio_engine::CaptureBackend {
public:
    // Public so that a test can replace the list, or put an error in its place, between calls;
    // list_sources returns a copy of what it holds then.
    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> listing;
    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> list_sources() override { return listing; }
    audio_engine::EngineResult<audio_engine::OutputClass> default_output_class() override {
        return audio_engine::OutputClass::Unknown;
    }
    std::optional<audio_engine::DeviceKey> default_input() override { return std::nullopt; }
    audio_engine::EngineResult<float> read_mic_volume(std::uint32_t) override { return 1.0f; }
    audio_engine::EngineResult<void> write_mic_volume(std::uint32_t, float) override { return {}; }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(
        audio_engine::DeviceEventSender) override {
        return std::unexpected(audio_engine::AudioEngineError::not_implemented("watcher"));
    }
};

TEST(SoundServerClipCapture, PicksTheSourceByIdAndMapsEveryFailure) {
    auto mic = audio_engine::mic_source("alsa_input.usb", "USB Mic", 48000, 1);
    // Has the same id as mic, so the description recorded below shows that the first match in the
    // list is used.
    auto twin = audio_engine::mic_source("alsa_input.usb", "Same id, listed later", 48000, 1);
    auto backend = std::make_shared<ListingBackend>();
    backend->listing = std::vector{audio_engine::loopback_source(), mic, twin};

    std::vector<audio_engine::SourceInfo> recorded;
    audio_engine::EngineResult<bool> record_result = true;
    // The recorder holds recorded and record_result by reference, so changing them later alters
    // what the same capture does.
    auto capture = cmd::sound_server_clip_capture(
        backend, [&](const audio_engine::SourceInfo& s, std::chrono::milliseconds length, const fs::path& path) {
            EXPECT_EQ(length, std::chrono::seconds(8));
            EXPECT_EQ(path, "/profile/.calibrate.tmp.wav");
            recorded.push_back(s);
            return record_result;
        });
    const fs::path clip = "/profile/.calibrate.tmp.wav";

    auto flag = capture(mic.id, std::chrono::seconds(8), clip);
    ASSERT_TRUE(flag);
    EXPECT_TRUE(*flag);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].description, "USB Mic");

    // The recorder still runs but reports an error. The command gets it as a recording error,
    // E010, with a prefix that says which stage failed.
    record_result = std::unexpected(audio_engine::AudioEngineError::pipewire("stream failed"));
    auto failed = capture(mic.id, std::chrono::seconds(8), clip);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "TAMSU-E010");
    EXPECT_EQ(failed.error().detail(), "calibration capture: " + record_result.error().display());

    // Emptied so that the checks below prove that the recorder isn't called when the id is unknown
    // or the sources can't be listed.
    recorded.clear();
    auto unknown = capture(42, std::chrono::seconds(8), clip);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), "TAMSU-E010");
    EXPECT_EQ(unknown.error().detail(), "mic source 42 not found");
    EXPECT_TRUE(recorded.empty());

    backend->listing = std::unexpected(audio_engine::AudioEngineError::pipewire("no server"));
    auto unlisted = capture(mic.id, std::chrono::seconds(8), clip);
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().code(), "TAMSU-E010");
    EXPECT_EQ(unlisted.error().detail(), "list sources: " + backend->listing.error().display());
    EXPECT_TRUE(recorded.empty());
}

// ---- speech_level_set_override ------------------------------------------------------------------

TEST(SpeechLevelSetOverride, ClampsAndClears) {
    const std::vector<std::pair<std::optional<double>, std::optional<float>>> cases{
        {10.0, 0.0f}, {-80.0, -60.0f}, {-25.5, -25.5f}, {std::nullopt, std::nullopt}};
    for (const auto& [given, stored] : cases) {
        Profile profile;
        // Sets a value first, so that the nullopt case has something to clear. The device's entry
        // is still there afterwards, only without its override.
        ASSERT_TRUE(cmd::speech_level_set_override(profile.app, "Mic", -30.0));
        ASSERT_TRUE(cmd::speech_level_set_override(profile.app, "Mic", given));
        EXPECT_EQ(store::load(profile.path()).devices.at("Mic").override_dbfs, stored);
    }
}

TEST(SpeechLevelSetOverride, FailedSaveIsAConfigError) {
    Profile profile;
    // The folder in the file's place makes the save fail here too, and the error has the same code
    // and prefix as in a calibration.
    fs::create_directory(profile / store::FILE_NAME);
    auto r = cmd::speech_level_set_override(profile.app, "Mic", -20.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TAMSU-E014");
    EXPECT_TRUE(r.error().detail().starts_with("save speech levels: ")) << r.error().detail();
}

// ---- speech_levels_list -------------------------------------------------------------------------

TEST(SpeechLevelsList, EmptyOrUnreadableStoreListsNothing) {
    Profile profile;
    EXPECT_EQ(cmd::to_json(cmd::speech_levels_list(profile.app)), "[]");
    // A store that can't be parsed gives an empty list and not an error, the same as a missing
    // one.
    profile.write(store::FILE_NAME, "{broken");
    EXPECT_EQ(cmd::to_json(cmd::speech_levels_list(profile.app)), "[]");
}

TEST(SpeechLevelsList, ListsEveryDeviceInByteOrder) {
    Profile profile;
    store::SpeechLevels levels;
    auto sample = [](float speech, bool vp, store::LevelSource source = store::LevelSource::Meeting) {
        return store::LevelSample{1, std::nullopt, source, speech, std::nullopt, vp};
    };
    store::append_sample(levels, "b both flags", sample(-30, false));
    // The device has an unprocessed meeting sample at -30 and a processed calibration at -18. The
    // list counts both but shows -18 with source "calibration".
    store::append_sample(levels, "b both flags", sample(-18, true, store::LevelSource::Calibration));
    store::append_sample(levels, "a unprocessed", sample(-27.5, false));
    store::append_sample(levels, "C override", sample(-40, true));
    // An override beats what was learned: the device has a sample at -40 and is listed at -12.5.
    store::set_override(levels, "C override", -12.5f);
    // Clearing an override on an unknown device still creates its entry, with no samples. It must
    // be listed with null for level and source.
    store::set_override(levels, "d empty", std::nullopt);
    ASSERT_TRUE(store::save(levels, profile.path()));

    // Capital C is byte 0x43 and sorts before the small letters from 0x61 on, whatever the locale.
    // The text is compared whole, so member order and forms such as -18.0 are fixed as well.
    EXPECT_EQ(cmd::to_json(cmd::speech_levels_list(profile.app)),
              R"([{"device":"C override","effective_dbfs":-12.5,"source":"override","samples":1,"override_dbfs":-12.5},)"
              R"({"device":"a unprocessed","effective_dbfs":-27.5,"source":"learned","samples":1,"override_dbfs":null},)"
              R"({"device":"b both flags","effective_dbfs":-18.0,"source":"calibration","samples":2,"override_dbfs":null},)"
              R"({"device":"d empty","effective_dbfs":null,"source":null,"samples":0,"override_dbfs":null}])");
}

}  // namespace
