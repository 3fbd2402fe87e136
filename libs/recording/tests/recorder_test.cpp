// The recorder's lifecycle over the real capture control thread, with a fake sound server at the platform
// edge whose streams deliver a steady level in real time.
#include "recording/recorder/recorder.hpp"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "audio_engine/host_clock.hpp"
#include "audio_engine/wav_info.hpp"
#include "records/manifest_store.hpp"
#include "support/fake_backend.hpp"
#include "testing/eventually.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tone_analysis.hpp"

namespace {

using namespace std::chrono_literals;
using audio_engine::OutputClass;
using records::AecMode;
using records::AecModeOverride;
using recording::recorder::Recorder;

const audio_engine::SourceInfo kMicA = audio_engine::mic_source("mic-a", "Desk Mic", 16000, 1);
const audio_engine::SourceInfo kMicB = audio_engine::mic_source("mic-b", "Headset", 16000, 1);

struct Rig {
    Rig() { backend->sources = {kMicA, kMicB, audio_engine::loopback_source()}; }

    recording::recorder::RecorderConfig config(AecModeOverride o = AecModeOverride::auto_) {
        recording::recorder::RecorderConfig c;
        c.session_dir = dir / "s-1";
        c.session_id = "s-1";
        c.mic_key = kMicA.key.value;
        c.mic_source_id = kMicA.id;
        c.mic_description = kMicA.description;
        c.system_source_id = audio_engine::loopback_source().id;
        c.aec_override = o;
        c.backend = backend;
        c.routing_period = 5ms;
        return c;
    }
    records::SessionManifest manifest() { return *records::load_manifest(dir / "s-1"); }
    std::filesystem::path file(const char* relative) const { return dir / "s-1" / relative; }
    double seconds_in(const char* relative) const { return seconds_in(file(relative)); }
    static double seconds_in(const std::filesystem::path& wav) {
        auto info = audio_engine::read_wav_info(wav);
        return info ? info->duration_seconds() : -1.0;
    }
    // Waits until both files of chunk `index` hold `seconds` of audio: the writer hands every frame to the
    // file and its header as it goes, so the files show what the chunk has been given so far.
    bool chunk_holds(std::uint32_t index, double seconds) const {
        const auto chunk = dir / "s-1" / fmt::format("chunks/{:04}", index);
        return testing_support::eventually(
            [&] { return seconds_in(chunk / "mic.wav") >= seconds && seconds_in(chunk / "system.wav") >= seconds; },
            std::chrono::seconds(60));
    }

    testing_support::TempDir dir;
    std::shared_ptr<recording_test::FakeBackend> backend = std::make_shared<recording_test::FakeBackend>();
};

TEST(Recorder, StartPauseResumeStopWriteTwoChunksAndSettleTheManifest) {
    Rig rig;
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ((*r)->state(), recording::RecorderState::Recording);
    EXPECT_TRUE(std::filesystem::exists(rig.file("heartbeat")));
    ASSERT_EQ(rig.manifest().chunks.size(), 1u);
    ASSERT_TRUE(rig.chunk_holds(1, 0.2));

    ASSERT_TRUE((*r)->pause());
    const auto first = rig.manifest().chunks.at(0);
    EXPECT_TRUE(first.ended_at_unix_seconds.has_value());
    EXPECT_GT(first.mic_samples.value_or(0), 0u);
    EXPECT_GT(first.system_samples.value_or(0), 0u);
    EXPECT_FALSE((*r)->open_chunk_mark());

    ASSERT_TRUE((*r)->resume());
    ASSERT_EQ(rig.manifest().chunks.size(), 2u);
    EXPECT_EQ((*r)->open_chunk_mark()->index, 2u);
    ASSERT_TRUE(rig.chunk_holds(2, 0.2));

    auto dir = Recorder::stop(std::move(*r));
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    EXPECT_EQ(*dir, rig.dir / "s-1");
    EXPECT_FALSE(std::filesystem::exists(rig.file("heartbeat")));
    const auto m = rig.manifest();
    ASSERT_EQ(m.recording_segments.size(), 1u);
    EXPECT_EQ(m.recording_segments[0].last_chunk_index, 2u);
    EXPECT_TRUE(m.recording_segments[0].stopped_at_unix_seconds.has_value());
    EXPECT_TRUE(m.chunks.at(1).ended_at_unix_seconds.has_value());
    for (const char* f : {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav", "chunks/0002/system.wav"})
        EXPECT_GT(rig.seconds_in(f), 0.1) << f;
}

// The capture control thread is steered by commands alone; the order is what makes the chunk files right.
TEST(Recorder, StartPauseResumeStopSendTheCaptureCommandsInOrder) {
    Rig rig;
    testing_support::LogLines log(logging::Level::Debug);
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE((*r)->pause());
    ASSERT_TRUE((*r)->resume());
    ASSERT_TRUE(Recorder::stop(std::move(*r)));  // joins the control thread: every command has been served
    std::vector<std::string> commands;
    for (const auto& line : log.matching("capture control: command "))
        commands.push_back(line.substr(line.find("command ") + 8));
    EXPECT_EQ(commands, (std::vector<std::string>{
                            // start: both taps, then chunk 0001
                            "SetMicTap attach", "SetSystemTap attach", "RotateChunk 1",
                            // pause
                            "Pause", "SetMicTap detach", "SetSystemTap detach",
                            // resume: taps again, then chunk 0002
                            "SetMicTap attach", "SetSystemTap attach", "RotateChunk 2",
                            // stop
                            "Pause", "SetMicTap detach", "SetSystemTap detach", "Stop"}));
}

// Frames come through 80 ms after they were captured, so each chunk's last frames arrive after the rotation
// or pause that ends it; they are written into its file and must be counted for it. Written frames are the
// file's non-zero samples (the stream's level is constant), padding is zeros; the count is the file's
// length, the padding a late first frame brings included.
TEST(Recorder, EachChunkCountsEveryFrameWrittenIntoItsFiles) {
    Rig rig;
    rig.backend->delivery_lag = 80ms;
    auto config = rig.config();
    config.chunk_end_wait = 10s;  // ends at the chunk's last frame; generous for a loaded machine
    auto r = Recorder::start(config);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(rig.chunk_holds(1, 0.2));
    ASSERT_EQ((*r)->rotate_chunk(0), true);
    ASSERT_TRUE(rig.chunk_holds(2, 0.2));
    ASSERT_TRUE((*r)->pause());
    // Frames captured while paused come through too, and belong to no chunk.
    const std::uint64_t paused_at = audio_engine::host_clock_ns();
    ASSERT_TRUE(testing_support::eventually([&] { return rig.backend->delivered_past(paused_at + 20'000'000); },
                                            std::chrono::seconds(60)));
    ASSERT_TRUE((*r)->resume());
    ASSERT_TRUE(rig.chunk_holds(3, 0.2));
    ASSERT_TRUE(Recorder::stop(std::move(*r)));

    const auto chunks = rig.manifest().chunks;
    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& c : chunks) {
        for (const auto& [relative, counted] : {std::pair{std::string(c.mic_wav_relative), c.mic_samples},
                                                std::pair{std::string(c.system_wav_relative), c.system_samples}}) {
            const auto audio = testing_support::read_pcm16(rig.dir / "s-1" / relative);
            const auto written = static_cast<std::uint64_t>(std::count_if(audio.begin(), audio.end(), [](auto v) { return v != 0; }));
            EXPECT_GT(written, 0u) << relative;
            EXPECT_EQ(counted.value_or(0), audio.size()) << relative;
        }
    }
}

TEST(Recorder, TransitionsOutOfOrderAreRefusedAndChangeNothing) {
    Rig rig;
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    auto resumed = (*r)->resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().message(), "invalid state transition: Recording -> Recording");
    ASSERT_TRUE((*r)->pause());
    auto paused = (*r)->pause();
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(paused.error().message(), "invalid state transition: Paused -> Paused");
    EXPECT_EQ((*r)->state(), recording::RecorderState::Paused);
    const auto before = rig.manifest().chunks;
    // Stopping while paused: no chunk is open, so none is closed or added.
    ASSERT_TRUE(Recorder::stop(std::move(*r)));
    EXPECT_EQ(rig.manifest().chunks, before);
}

struct AecCase {
    const char* name;
    AecModeOverride override_mode;
    OutputClass output;
    AecMode at_start;
    AecMode at_stop_with_os_processing;  // the server offers voice processing, taken only when automatic
};

class RecorderAecMode : public ::testing::TestWithParam<AecCase> {};

TEST_P(RecorderAecMode, FollowsTheOverrideTable) {
    const auto& c = GetParam();
    for (bool offered : {false, true}) {
        Rig rig;
        rig.backend->output = c.output;
        rig.backend->offers_voice_processing = offered;
        auto r = Recorder::start(rig.config(c.override_mode));
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(rig.manifest().aec_mode, c.at_start);
        ASSERT_TRUE(Recorder::stop(std::move(*r)));
        EXPECT_EQ(rig.manifest().aec_mode, offered ? c.at_stop_with_os_processing : c.at_start) << offered;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderAecMode,
    ::testing::Values(AecCase{"never", AecModeOverride::never, OutputClass::Speaker, AecMode::disabled, AecMode::disabled},
                      AecCase{"always", AecModeOverride::always, OutputClass::Headphone, AecMode::always, AecMode::always},
                      AecCase{"auto_headphone", AecModeOverride::auto_, OutputClass::Headphone, AecMode::disabled,
                              AecMode::capture},
                      AecCase{"auto_speaker", AecModeOverride::auto_, OutputClass::Speaker, AecMode::always,
                              AecMode::capture}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, SpeakersAppearingDuringAnAutomaticSessionMakeItAlways) {
    Rig rig;
    rig.backend->output = OutputClass::Headphone;
    testing_support::LogLines log(logging::Level::Info);
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    {
        std::lock_guard lock(rig.backend->mutex);
        rig.backend->output = OutputClass::Speaker;
    }
    // The routing watch logs the flip once it has latched it.
    ASSERT_TRUE(log.wait_for("routing flipped to speaker-class", std::chrono::seconds(60)));
    ASSERT_TRUE(Recorder::stop(std::move(*r)));
    EXPECT_EQ(rig.manifest().aec_mode, AecMode::always);
}

// The threads of this process that a recording starts: all are named "tamsu-...". Sanitizers add threads
// of their own, so the process's whole count would not do.
std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("tamsu-")) ++n;
    }
    return n;
}

TEST(Recorder, AControlThreadThatFailsAtStartLeavesTheFolderAndNoThreadBehind) {
    Rig rig;
    auto config = rig.config();
    config.mic_source_id = 11;  // listed nowhere
    const auto threads_before = thread_count();
    auto r = Recorder::start(config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "audio-engine error: source not found: id=11");
    EXPECT_TRUE(std::filesystem::exists(rig.file("manifest.json")));
    EXPECT_TRUE(std::filesystem::exists(rig.file("heartbeat")));
    // The routing watch is joined and the inhibitor thread told to stop on the way out.
    EXPECT_TRUE(testing_support::eventually([&] { return thread_count() == threads_before; }, std::chrono::seconds(60)))
        << thread_count() << " threads, " << threads_before << " before";
    EXPECT_TRUE(rig.backend->opened_keys().empty());
}

TEST(Recorder, AnExistingSessionFolderIsRefusedBeforeAnythingRuns) {
    Rig rig;
    std::filesystem::create_directories(rig.dir / "s-1");
    auto r = Recorder::start(rig.config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, recording::RecordingError::Kind::SessionDirExists);
    EXPECT_FALSE(std::filesystem::exists(rig.file("manifest.json")));
    EXPECT_TRUE(rig.backend->opened_keys().empty());
}

// The manifest vanishes under a running recording: the stop's chunk close fails, the error is answered, the
// heartbeat stays for the recovery sweep, and every thread of the recording still ends.
TEST(Recorder, AFailedCloseAtStopAnswersItsErrorAndLeavesTheHeartbeat) {
    Rig rig;
    const auto threads_before = thread_count();
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    std::filesystem::remove(rig.file("manifest.json"));
    auto stopped = Recorder::stop(std::move(*r));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "io error at " + rig.file("manifest.json").string() + ": No such file or directory");
    EXPECT_TRUE(std::filesystem::exists(rig.file("heartbeat")));
    EXPECT_TRUE(testing_support::eventually([&] { return thread_count() == threads_before; }, std::chrono::seconds(60)))
        << thread_count() << " threads, " << threads_before << " before";
}

TEST(Recorder, MuteRestoresTheLevelSwitchMovesTheCaptureAndDrainAnswersNothing) {
    Rig rig;
    rig.backend->volumes = {{kMicA.id, 0.6f}};
    auto r = Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE((*r)->set_mic_muted(true));
    EXPECT_EQ(rig.backend->volumes[kMicA.id], 0.0f);
    EXPECT_TRUE((*r)->set_mic_muted(false));
    EXPECT_FLOAT_EQ(rig.backend->volumes[kMicA.id], 0.6f);
    EXPECT_TRUE((*r)->drain_notices().empty());
    ASSERT_TRUE((*r)->switch_mic(kMicB, std::nullopt, std::nullopt));
    testing_support::eventually([&] { return std::ranges::count(rig.backend->opened_keys(), "mic-b") > 0; }, std::chrono::seconds(60));
    EXPECT_THAT(rig.backend->opened_keys(), ::testing::Contains("mic-b"));
    ASSERT_TRUE(Recorder::stop(std::move(*r)));
    EXPECT_TRUE(std::filesystem::exists(rig.file("manifest.json")));
}

}  // namespace
