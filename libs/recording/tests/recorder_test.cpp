// The recorder's lifecycle over a fake capture control thread and fake session files that log every call.
#include "recording/recorder.hpp"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/manifest_store.hpp"
#include "support/fake_backend.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using audio_engine::AudioEngineError;
using audio_engine::EngineResult;
using audio_engine::OutputClass;
using records::AecMode;
using records::AecModeOverride;
using ::testing::ElementsAre;

struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string c) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(c));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

struct FakeCapture : recording::CaptureLink {
    explicit FakeCapture(CallLog& l) : log(l) {}
    EngineResult<void> rotate_chunk(std::uint32_t index, const std::filesystem::path&, const std::filesystem::path&) override {
        log.add("RotateChunk " + std::to_string(index));
        return {};
    }
    EngineResult<void> pause() override {
        log.add("Pause");
        if (fail_pause) return std::unexpected(AudioEngineError::pipewire("control channel closed"));
        return {};
    }
    EngineResult<void> connect_taps(bool on) override {
        log.add(on ? "SetMicTap tap" : "SetMicTap none");
        log.add(on ? "SetSystemTap tap" : "SetSystemTap none");
        return {};
    }
    EngineResult<void> switch_mic(const audio_engine::SourceInfo& s) override {
        log.add("SwitchMic " + s.key.value);
        return {};
    }
    EngineResult<void> reopen_system() override { return {}; }
    EngineResult<void> set_mic_muted(bool m) override {
        log.add(m ? "SetMicMuted true" : "SetMicMuted false");
        return {};
    }
    std::shared_ptr<std::atomic<bool>> voice_processed() override { return processed; }
    EngineResult<void> stop(std::chrono::milliseconds) override {
        log.add("Stop");
        return {};
    }
    CallLog& log;
    bool fail_pause = false;
    std::shared_ptr<std::atomic<bool>> processed = std::make_shared<std::atomic<bool>>(false);
};

// Keeps a real manifest.json so the stop's settling can be checked on disk.
struct FakeFiles : recording::SessionFiles {
    FakeFiles(std::filesystem::path d, CallLog& l) : dir_(std::move(d)), log(l) {}
    std::expected<void, recording::RecordingError> create(const records::SessionManifest& first) override {
        log.add("create");
        if (std::filesystem::exists(dir_)) return std::unexpected(recording::RecordingError::session_dir_exists(dir_));
        std::filesystem::create_directories(dir_ / "chunks");
        (void)records::save_manifest(dir_, first);
        return {};
    }
    std::expected<void, recording::RecordingError> write_heartbeat() override {
        log.add("heartbeat");
        return {};
    }
    void remove_heartbeat() override { log.add("remove heartbeat"); }
    std::function<std::expected<void, recording::RecordingError>()> heartbeat_writer() override {
        return []() -> std::expected<void, recording::RecordingError> { return {}; };
    }
    std::expected<void, recording::RecordingError> open_chunk(recording::CaptureLink* capture) override {
        log.add("open chunk");
        const auto index = ++last_;
        if (auto sent = capture->rotate_chunk(index, {}, {}); !sent)
            return std::unexpected(recording::RecordingError::audio_engine(sent.error().display()));
        const bool processed = capture->voice_processed()->load();
        (void)records::update_manifest(dir_, [&](records::SessionManifest& m) {
            records::ChunkManifest c;
            c.index = index;
            c.mic_voice_processed = processed;
            m.chunks.push_back(c);
        });
        open_ = true;
        return {};
    }
    std::expected<void, recording::RecordingError> close_chunk() override {
        log.add("close chunk " + std::to_string(last_));
        open_ = false;
        return {};
    }
    bool chunk_open() const override { return open_; }
    const std::filesystem::path& dir() const override { return dir_; }

    std::filesystem::path dir_;
    CallLog& log;
    std::uint32_t last_ = 0;
    bool open_ = false;
};

struct Rig {
    recording::RecorderConfig config(AecModeOverride o = AecModeOverride::auto_) {
        recording::RecorderConfig c;
        c.session_dir = dir / "s-1";
        c.session_id = "s-1";
        c.mic_key = "mic-a";
        c.mic_source_id = 11;
        c.mic_description = "Desk Mic";
        c.aec_override = o;
        c.backend = backend;
        c.files = std::make_unique<FakeFiles>(c.session_dir, log);
        c.start_capture = [this](const recording::CaptureStart& s)
            -> std::expected<std::unique_ptr<recording::CaptureLink>, recording::RecordingError> {
            started_with = s;
            log.add("start capture");
            if (capture_error) return std::unexpected(*capture_error);
            auto c = std::make_unique<FakeCapture>(log);
            c->fail_pause = fail_pause;
            c->processed->store(voice_processed);
            return c;
        };
        c.routing_period = 5ms;
        return c;
    }
    records::SessionManifest manifest() { return *records::load_manifest(dir / "s-1"); }

    testing_support::TempDir dir;
    CallLog log;
    std::shared_ptr<recording_test::FakeBackend> backend = std::make_shared<recording_test::FakeBackend>();
    std::optional<recording::RecordingError> capture_error;
    std::optional<recording::CaptureStart> started_with;
    bool fail_pause = false;
    bool voice_processed = false;
};

TEST(Recorder, StartPauseResumeStopSendExactlyTheCommandSequence) {
    Rig rig;
    auto r = recording::Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_THAT(rig.log.take(), ElementsAre("create", "heartbeat", "start capture", "SetMicTap tap", "SetSystemTap tap",
                                            "open chunk", "RotateChunk 1"));
    ASSERT_TRUE((*r)->pause());
    EXPECT_THAT(rig.log.take(),
                ElementsAre("Pause", "close chunk 1", "SetMicTap none", "SetSystemTap none", "heartbeat"));
    ASSERT_TRUE((*r)->resume());
    EXPECT_THAT(rig.log.take(),
                ElementsAre("SetMicTap tap", "SetSystemTap tap", "open chunk", "RotateChunk 2", "heartbeat"));
    auto dir = recording::Recorder::stop(std::move(*r));
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, rig.dir / "s-1");
    EXPECT_THAT(rig.log.take(), ElementsAre("Pause", "close chunk 2", "SetMicTap none", "SetSystemTap none", "Stop",
                                            "remove heartbeat"));
    const auto m = rig.manifest();
    ASSERT_EQ(m.recording_segments.size(), 1u);
    EXPECT_EQ(m.recording_segments[0].last_chunk_index, 2u);
    EXPECT_TRUE(m.recording_segments[0].stopped_at_unix_seconds.has_value());
}

TEST(Recorder, TransitionsOutOfOrderAreRefusedAndChangeNothing) {
    Rig rig;
    auto r = recording::Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    rig.log.take();
    auto resumed = (*r)->resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().message(), "invalid state transition: Recording -> Recording");
    ASSERT_TRUE((*r)->pause());
    auto paused = (*r)->pause();
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(paused.error().message(), "invalid state transition: Paused -> Paused");
    EXPECT_EQ((*r)->state(), recording::RecorderState::Paused);
    rig.log.take();
    // Stopping while paused: no chunk is open, so none is closed.
    ASSERT_TRUE(recording::Recorder::stop(std::move(*r)));
    EXPECT_THAT(rig.log.take(),
                ElementsAre("Pause", "SetMicTap none", "SetSystemTap none", "Stop", "remove heartbeat"));
}

struct AecCase {
    const char* name;
    AecModeOverride override_mode;
    OutputClass output;
    AecMode at_start;
    bool os_aec_requested;
};

class RecorderAecMode : public ::testing::TestWithParam<AecCase> {};

TEST_P(RecorderAecMode, FollowsTheOverrideTable) {
    const auto& c = GetParam();
    Rig rig;
    rig.backend->output = c.output;
    auto r = recording::Recorder::start(rig.config(c.override_mode));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(rig.manifest().aec_mode, c.at_start);
    EXPECT_EQ(rig.started_with->request_os_aec, c.os_aec_requested);
    ASSERT_TRUE(recording::Recorder::stop(std::move(*r)));
    EXPECT_EQ(rig.manifest().aec_mode, c.at_start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderAecMode,
    ::testing::Values(AecCase{"never", AecModeOverride::never, OutputClass::Speaker, AecMode::disabled, false},
                      AecCase{"always", AecModeOverride::always, OutputClass::Headphone, AecMode::always, false},
                      AecCase{"auto_headphone", AecModeOverride::auto_, OutputClass::Headphone, AecMode::disabled, true},
                      AecCase{"auto_speaker", AecModeOverride::auto_, OutputClass::Speaker, AecMode::always, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, SpeakersAppearingDuringAnAutomaticSessionMakeItAlways) {
    Rig rig;
    rig.backend->output = OutputClass::Headphone;
    auto r = recording::Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    {
        std::lock_guard lock(rig.backend->mutex);
        rig.backend->output = OutputClass::Speaker;
    }
    std::this_thread::sleep_for(100ms);  // the routing watch looks every 5 ms here
    ASSERT_TRUE(recording::Recorder::stop(std::move(*r)));
    EXPECT_EQ(rig.manifest().aec_mode, AecMode::always);
}

TEST(Recorder, EveryChunkVoiceProcessedGivesCapture) {
    Rig rig;
    rig.voice_processed = true;
    auto r = recording::Recorder::start(rig.config(AecModeOverride::always));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(recording::Recorder::stop(std::move(*r)));
    EXPECT_EQ(rig.manifest().aec_mode, AecMode::capture);
}

std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (auto* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

TEST(Recorder, AControlThreadThatFailsAtStartLeavesTheFolderAndNoThreadBehind) {
    Rig rig;
    rig.capture_error = recording::RecordingError::audio_engine("source not found: id=11");
    const auto threads_before = thread_count();
    auto r = recording::Recorder::start(rig.config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "audio-engine error: source not found: id=11");
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "s-1" / "manifest.json"));
    // The routing watch is joined and the inhibitor thread told to stop on the way out.
    for (int i = 0; i < 500 && thread_count() > threads_before; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_THAT(rig.log.take(), ElementsAre("create", "heartbeat", "start capture"));
}

TEST(Recorder, AnExistingSessionFolderIsRefusedBeforeAnythingRuns) {
    Rig rig;
    std::filesystem::create_directories(rig.dir / "s-1");
    auto r = recording::Recorder::start(rig.config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, recording::RecordingError::Kind::SessionDirExists);
    EXPECT_THAT(rig.log.take(), ElementsAre("create"));
}

TEST(Recorder, AFailedPauseAtStopAnswersTheEngineErrorAndLeavesTheManifestAndHeartbeat) {
    Rig rig;
    rig.fail_pause = true;
    auto r = recording::Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    rig.log.take();
    auto stopped = recording::Recorder::stop(std::move(*r));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "audio-engine error: PipeWire: control channel closed");
    EXPECT_THAT(rig.log.take(), ElementsAre("Pause"));
    EXPECT_FALSE(rig.manifest().recording_segments[0].stopped_at_unix_seconds.has_value());
}

TEST(Recorder, MuteRestoresTheLevelAndDrainAnswersNoticesOnce) {
    Rig rig;
    rig.backend->volumes = {{11, 0.6f}};
    auto r = recording::Recorder::start(rig.config());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE((*r)->set_mic_muted(true));
    EXPECT_EQ(rig.backend->volumes[11], 0.0f);
    EXPECT_TRUE((*r)->set_mic_muted(false));
    EXPECT_FLOAT_EQ(rig.backend->volumes[11], 0.6f);
    EXPECT_TRUE((*r)->drain_notices().empty());
    ASSERT_TRUE((*r)->switch_mic(audio_engine::mic_source("mic-b", "Headset", 48000, 1), std::nullopt, std::nullopt));
    EXPECT_THAT(rig.log.take(), ::testing::Contains("SwitchMic mic-b"));
    ASSERT_TRUE(recording::Recorder::stop(std::move(*r)));
}

}  // namespace
