// The full transcription pass over real session folders: audio restored from meeting.opus, the
// vocabulary and engine choice on a generated Whisper model, and transcript.json at the end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_core/commands/pipeline/transcribe.hpp"
#include "providers_local/whisper_engine.hpp"
#include "recording/archive/compress.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;

// Drives transcribe_session over generated session folders with fake services, which a test may
// swap out piece by piece. Declaration order matters: app is built from profile.path() and
// services from calls, so profile and calls must stay above them. The shared calls log lets a test
// ask afterwards which fakes ran.
class TranscribePass : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    std::shared_ptr<app_core_test::FakeCalls> calls = std::make_shared<app_core_test::FakeCalls>();
    pl::Services services = app_core_test::fake_services(calls);
    std::string manifest_seen;
    std::vector<std::uint64_t> progress;

    // Hands the app its own copy of services, so a test must change services before calling this;
    // later edits stay invisible until set_services runs again. Calling it twice would wrap the
    // wrapper, which still works because each layer holds its own inner.
    void install() {
        // Copied out first because the next statement overwrites the field; a wrapper that called
        // services.transcribe_chunks directly would end up calling itself.
        auto inner = services.transcribe_chunks;
        services.transcribe_chunks = [this, inner](const providers_local::BatchAsrEngine& e, const fs::path& d, std::string_view m,
                                                   const std::optional<std::string>& l, const pl::ChunkProgress& p) {
            manifest_seen = std::string(m);
            return inner(e, d, m, l, p);
        };
        app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(services));
    }
    // Finds the WAV files through the paths in the manifest and leaves the manifest untouched, so
    // it still lists chunks whose audio is gone. The folder must already hold a loadable manifest,
    // since the result is dereferenced directly.
    static void drop_chunk_audio(const fs::path& dir) {
        const auto m = *records::load_manifest(dir);
        for (const auto& c : m.chunks) {
            fs::remove(dir / std::string(c.mic_wav_relative));
            fs::remove(dir / std::string(c.system_wav_relative));
        }
    }
};

// Two chunks of 3 s become a single chunk of 2 × 3 = 6 s that starts when the session was created.
// The pass answers 2 although one chunk is left and progress was reported once, so that number
// isn't a chunk count.
TEST_F(TranscribePass, StereoArchiveIsRehydratedIntoOneChunk) {
    const fs::path dir = app_core_test::make_session(profile.path(), "R", 2, 3);
    // The archive has to be encoded while the chunk WAVs still exist; dropping them afterwards
    // leaves meeting.opus as the one source of audio.
    ASSERT_TRUE(recording::compress::encode_session_archive(dir, 24));
    drop_chunk_audio(dir);
    install();
    auto n = pl::transcribe_session(app, {"R", std::nullopt}, [&](std::uint64_t done, std::uint64_t) { progress.push_back(done); });
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1}));
    const auto m = *records::load_manifest(dir);
    ASSERT_EQ(m.chunks.size(), 1u);
    EXPECT_EQ(m.chunks[0].index, 1u);
    EXPECT_EQ(m.chunks[0].started_at_unix_seconds, m.created_at_unix_seconds);
    EXPECT_EQ(m.chunks[0].duration_seconds, 6u);
    EXPECT_EQ(m.chunks[0].ended_at_unix_seconds, m.created_at_unix_seconds + 6);
    EXPECT_EQ(std::string(m.chunks[0].mic_wav_relative), "chunks/0001/mic.wav");
    EXPECT_NE(manifest_seen.find("chunks/0001/system.wav"), std::string::npos) << "the orchestrator gets the new manifest";
    auto mic = wav::read_wav_i16(dir / "chunks/0001/mic.wav");
    auto sys = wav::read_wav_i16(dir / "chunks/0001/system.wav");
    ASSERT_TRUE(mic && sys);
    // At 16 kHz, 6 s is 96000 samples. The check is a lower bound, so a slightly longer decode
    // passes, while both tracks must still come out equally long.
    EXPECT_GE(mic->samples.size(), 6u * 16000);
    EXPECT_EQ(mic->samples.size(), sys->samples.size());
    EXPECT_TRUE(calls->has("clear_chunk_checkpoints"));
    EXPECT_TRUE(records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.json")));
}

TEST_F(TranscribePass, MonoArchiveGoesToTheSystemTrack) {
    const fs::path dir = app_core_test::make_session(profile.path(), "M", 1, 3);
    drop_chunk_audio(dir);
    ASSERT_TRUE(pl::write_wav_16k(profile / "mono.wav", app_core_test::tone(5, 300, 7000)));
    // Needs the opusenc program on the PATH. The archive is made here directly rather than through
    // encode_session_archive, which gives the test a mono file; a non-zero exit status stops the
    // test.
    ASSERT_EQ(std::system(("opusenc --quiet " + (profile / "mono.wav").string() + " " + (dir / "meeting.opus").string()).c_str()), 0);
    install();
    ASSERT_TRUE(pl::transcribe_session(app, {"M", std::nullopt}));
    auto mic = wav::read_wav_i16(dir / "chunks/0001/mic.wav");
    auto sys = wav::read_wav_i16(dir / "chunks/0001/system.wav");
    ASSERT_TRUE(mic && sys);
    // 1600 zero samples are 0.1 s at 16 kHz, far shorter than the system track, so the two tracks
    // differ in length here, unlike after a stereo restore.
    EXPECT_EQ(mic->samples, std::vector<std::int16_t>(1600, 0));
    EXPECT_GE(sys->samples.size(), 5u * 16000);
    // The duration follows the system track, and integer division drops a partial second: 80500
    // samples would give 5.
    EXPECT_EQ(records::load_manifest(dir)->chunks[0].duration_seconds, sys->samples.size() / 16000);
}

// Three of the four track files are removed and only chunk 2's system.wav stays. That single file
// is enough for the pass to work with the existing chunks instead of rebuilding them from the
// archive.
TEST_F(TranscribePass, RemainingChunkAudioKeepsTheArchiveShut) {
    const fs::path dir = app_core_test::make_session(profile.path(), "K", 2, 2);
    ASSERT_TRUE(recording::compress::encode_session_archive(dir, 24));
    fs::remove(dir / "chunks/0001/mic.wav");
    fs::remove(dir / "chunks/0001/system.wav");
    fs::remove(dir / "chunks/0002/mic.wav");
    // Taken before the pass so that the comparison is byte for byte; a restore would have
    // rewritten the manifest with one chunk.
    const auto before = testing_support::read_file(dir / "manifest.json");
    install();
    ASSERT_TRUE(pl::transcribe_session(app, {"K", std::nullopt}));
    EXPECT_EQ(testing_support::read_file(dir / "manifest.json"), before);
    EXPECT_FALSE(fs::exists(dir / "chunks/0001/mic.wav"));
}

TEST_F(TranscribePass, FailuresOfThePass) {
    app_core_test::make_session(profile.path(), "F", 1, 2);
    // Puts the real engine choice among the fakes, so the model path is actually checked. It must
    // come before install(), which copies services.
    services.select_engine = pl::select_transcription_engine;
    install();
    // No such file was created in the profile. The expected error names the model as "medium", the
    // part of ggml-medium.bin between the prefix and the extension.
    auto medium = pl::transcribe_session(app, {"F", (profile / "ggml-medium.bin").string()});
    ASSERT_FALSE(medium);
    EXPECT_EQ(medium.error().message(), app_core::error::AppError::model_missing("medium").message());
    EXPECT_EQ(pl::transcribe_session(app, {"absent", std::nullopt}).error().kind(), app_core::error::ErrorKind::SessionNotFound);

    // Starts again from fresh fakes, which drops both the real engine choice and the recording
    // wrapper. The lambda accepts whatever arguments it is given and always fails, and
    // set_services is called directly because this part doesn't need the manifest text.
    services = app_core_test::fake_services(calls);
    services.transcribe_chunks = [](auto&&...) -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        return std::unexpected(providers_http::ProviderHttpError::message("chunk 2 failed"));
    };
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(services));
    auto failed = pl::transcribe_session(app, {"F", std::nullopt});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), app_core::error::ErrorKind::Provider);
    // A provider failure must leave no transcript behind, not even a partial one.
    EXPECT_FALSE(fs::exists(profile / "sessions/F/transcript.json"));
}

TEST_F(TranscribePass, TinyWhisperModelGetsTheMeetingContext) {
    const fs::path model = profile / "models" / "ggml-tiny.en.bin";
    fs::create_directories(model.parent_path());
    ASSERT_TRUE(testing_support::whisper::write_whisper_model(model));
    const fs::path dir = app_core_test::make_session(profile.path(), "W", 1, 2);
    (void)records::update_manifest(dir, [](records::SessionManifest& m) {
        // The two names differ only in case and a trailing space, and the prompt expected below
        // lists Ana once.
        m.attendees = {{"Ana", records::AttendeeRole::self}, {"ana ", records::AttendeeRole::other}};
    });
    std::optional<std::string> prompt;
    std::string engine_model;
    // Calls the real selection and looks at its result on the way through, returning the engine
    // unchanged. The locals are captured by reference, so they must outlive the pass.
    services.select_engine = [&](const records::MachineSettings& s, const fs::path& models, const std::optional<std::string>& m,
                                 const std::vector<std::string>& vocabulary) {
        auto engine = pl::select_transcription_engine(s, models, m, vocabulary);
        if (engine) {
            // For another engine type the cast gives null and prompt stays unset, which makes the
            // comparison with the expected text fail rather than crash.
            auto* whisper = dynamic_cast<providers_local::WhisperLocal*>(engine->get());
            if (whisper) prompt = whisper->initial_prompt();
            engine_model = std::string((*engine)->model());
        }
        return engine;
    };
    install();
    ASSERT_TRUE(pl::transcribe_session(app, {"W", model.string()}));
    EXPECT_EQ(prompt, "Meeting context — Ana.");
    // Only the last extension is cut from the file name: ggml-tiny.en.bin keeps its ".en".
    EXPECT_EQ(engine_model, "ggml-tiny.en");
}

}  // namespace
