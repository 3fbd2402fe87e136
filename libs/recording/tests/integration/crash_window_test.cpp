// A recorder killed in the first moments of a chunk: the manifest already lists the chunk and the
// capture engine has created its two files, but no frame (and so no header) has reached them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "audio_engine/wav_writer.hpp"
#include "logging/log.hpp"
#include "recording/archive/compress.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/manifest_store.hpp"
#include "support/session_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;

constexpr std::int64_t kStart = 1'772'359'200;

// A host clock that stands still: an unstamped first frame gets no leading silence, however late a
// busy machine runs it, so both tracks hold exactly the frames written.
std::uint64_t still_clock() { return 1'000'000'000; }

// Writes both tracks of a chunk the way the capture engine does, frame by frame.
bool record_frames(const RotateChunkCommand& chunk, std::size_t frames) {
    auto mic = audio_engine::WavFrameWriter::create(chunk.mic_path, 16000, still_clock);
    auto system = audio_engine::WavFrameWriter::create(chunk.system_path, 16000, still_clock);
    if (!mic || !system) return false;
    const auto far = recording_test::noise(frames * 320, 6000, 3), near = recording_test::noise(frames * 320, 2000, 4);
    for (std::size_t f = 0; f < frames; ++f) {
        if (!system->write_frame(std::span(far).subspan(f * 320, 320), 0)) return false;
        if (!mic->write_frame(std::span(near).subspan(f * 320, 320), 0)) return false;
    }
    return mic->finalize() && system->finalize();
}

// The child records chunk 1, rotates, lets the engine create chunk 2's files and is killed.
[[noreturn]] void record_then_die(const fs::path& dir) {
    SessionStart start;
    start.session_id = "crash";
    start.created_at_unix_seconds = kStart;
    start.aec_mode = records::AecMode::always;
    auto folder = create_session(dir, first_manifest(start));
    if (!folder) ::_exit(2);
    auto control = std::make_shared<ScriptedCaptureControl>();
    std::int64_t now = kStart;
    Recorder recorder(std::move(*folder), control, [&now] { return now; });
    if (!recorder.open_chunk() || !record_frames(control->sent.at(0), 100)) ::_exit(3);
    now += 2;
    const auto open = recorder.take_open_chunk();
    if (!open || !recorder.close_chunk(*open) || !recorder.open_chunk()) ::_exit(4);
    // Created and truncated; nothing reaches the disk before the first frame.
    auto mic = audio_engine::WavFrameWriter::create(control->sent.at(1).mic_path, 16000, still_clock);
    auto system = audio_engine::WavFrameWriter::create(control->sent.at(1).system_path, 16000, still_clock);
    if (!mic || !system) ::_exit(5);
    ::kill(::getpid(), SIGKILL);
    ::_exit(6);
}

struct Warnings {
    std::mutex lock;
    std::vector<std::string> lines;
    logging::Sink previous = logging::set_sink([this](logging::Level level, std::string_view, std::string_view m) {
        std::lock_guard guard(lock);
        if (level == logging::Level::Warn) lines.emplace_back(m);
    });
    ~Warnings() { logging::set_sink(previous); }
    std::size_t count(std::string_view part) {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

TEST(CrashWindow, AChunkKilledBeforeItsFirstFrameCountsAsEmptyEverywhere) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp / "sessions" / "crash";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) record_then_die(dir);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child exited with " << WEXITSTATUS(status);
    ASSERT_EQ(fs::file_size(dir / "chunks/0002/mic.wav"), 0u);
    ASSERT_EQ(fs::file_size(dir / "chunks/0002/system.wav"), 0u);

    Warnings warnings;
    // The orphan recovery: durations first, then the stamp, then the passes.
    auto folder = folder_of(dir, records::load_manifest(dir));
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->manifest.chunks.size(), 2u);
    ASSERT_FALSE(folder->manifest.chunks[1].ended_at_unix_seconds);
    auto probed = probe_chunk_wavs(*folder);
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(folder->manifest.chunks[1].duration_seconds, 0u);
    EXPECT_EQ(folder->manifest.chunks[1].ended_at_unix_seconds, kStart + 2);
    ASSERT_TRUE(mark_finalized(*folder, true));

    auto aec = finalize_aec(dir);
    ASSERT_TRUE(aec) << aec.error().message();
    EXPECT_TRUE(*aec);
    auto denoised = finalize_denoise(dir);
    ASSERT_TRUE(denoised) << denoised.error().message();
    const auto m = *records::load_manifest(dir);
    EXPECT_EQ(m.chunks[0].mic_aec_wav_relative, jsonrec::Path("chunks/0001/mic_aec.wav"));
    EXPECT_EQ(m.chunks[0].mic_dn_wav_relative, jsonrec::Path("chunks/0001/mic_dn.wav"));
    EXPECT_FALSE(m.chunks[1].mic_aec_wav_relative);
    EXPECT_FALSE(m.chunks[1].mic_dn_wav_relative);
    EXPECT_TRUE(m.interrupted);

    auto archive = recording::compress::encode_session_archive(dir, 24);
    ASSERT_TRUE(archive) << archive.error().message();
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    ASSERT_TRUE(decoded);
    // Chunk 1 alone: its 100 frames on both channels.
    EXPECT_EQ(wav::read_wav_i16(dir / "chunks/0001/mic.wav")->samples.size(), 100u * 320);
    EXPECT_EQ(wav::read_wav_i16(dir / "chunks/0001/system.wav")->samples.size(), 100u * 320);
    EXPECT_EQ(decoded->samples.size(), 2u * 100 * 320);

    // One warning per header-less file the probe (both of chunk 2's, for their sample counts) and the
    // echo-cancel pass read.
    EXPECT_EQ(warnings.count("ends inside its WAV header"), 4u);
}

}  // namespace
