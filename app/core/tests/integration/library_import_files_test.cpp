// Audio imports of real files made by ffmpeg from spoken sentences: every listed format ends as a
// 16 kHz chunk whose length is the answer's duration, and an imported session finalizes with the
// stub engine; files that are no audio (or no file) fail with the import's text and leave no folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/import/import.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "records/manifest_store.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace imp = app_core::commands::import;
namespace pl = app_core::commands::pipeline;
using testing_support::run_program;

// Passes sound files to import_audio_meeting and checks the chunk, the manifest or the error that
// comes back. The suite's set-up speaks one text with espeak-ng and has ffmpeg convert it once
// into each format; this folder is shared by the tests, while each test gets its own profile and
// AppState. Imports therefore can't see each other's sessions across tests, but files written into
// `fixtures` stay until the suite ends.
class ImportFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures = new testing_support::TempDir;
        const fs::path speech = *fixtures / "speech.wav";
        auto spoken = run_program({"espeak-ng", "-w", speech.string(),
                                   "The budget review moves to Thursday. Please send the slides to the finance team before noon."});
        ASSERT_TRUE(spoken) << spoken.error();
        // name, ffmpeg output options
        const std::vector<std::pair<std::string, std::vector<std::string>>> made{
            {"a.mp3", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
            {"a.m4a", {"-ar", "48000", "-ac", "2", "-c:a", "aac"}},
            {"a.flac", {"-ar", "44100", "-ac", "1", "-c:a", "flac"}},
            {"a.ogg", {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis"}},
            {"tel.wav", {"-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le"}},
        };
        for (const auto& [name, options] : made) {
            // ffmpeg applies options to the file that follows them, so the format options go after
            // -i and before the output name. -nostdin keeps it from reading the test's own input.
            std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", speech.string()};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.push_back((*fixtures / name).string());
            auto out = run_program(argv, {}, std::chrono::seconds(60));
            ASSERT_TRUE(out) << name << ": " << out.error();
        }
    }
    static void TearDownTestSuite() {
        delete fixtures;
        // Cleared so that no pointer to the deleted folder remains; the set-up assigns a new one.
        fixtures = nullptr;
    }

    // Everything under sessions/ but the library's own hidden folders, plus whatever an import left
    // in its staging folder.
    std::size_t session_folders() const {
        // Names with a leading dot are skipped in both folders, so .staging is not counted itself
        // but its contents are: one session beside .staging with one leftover in it gives 2.
        std::size_t n = 0;
        for (const fs::path& dir : {profile / "sessions", profile / "sessions" / ".staging"}) {
            // directory_iterator throws on a missing folder, and a missing folder simply holds
            // nothing to count.
            if (!fs::exists(dir)) continue;
            for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().filename().string().starts_with('.') ? 0 : 1;
        }
        return n;
    }
    // Sets just the path and leaves the rest of the request at its defaults.
    std::expected<records::ImportAudioAnswer, app_core::error::AppError> import(const fs::path& file) {
        records::ImportAudioRequest r;
        r.audio_path = file.string();
        return imp::import_audio_meeting(app, r);
    }

    static inline testing_support::TempDir* fixtures = nullptr;
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
};

TEST_F(ImportFiles, EachFormatBecomesA16kHzChunkOfTheAnsweredLength) {
    for (const char* name : {"a.mp3", "a.m4a", "a.flac", "a.ogg", "tel.wav"}) {
        SCOPED_TRACE(name);
        auto answer = import(*fixtures / name);
        ASSERT_TRUE(answer) << answer.error().message();
        const fs::path dir = profile / "sessions" / answer->session_id;
        // Imported sound lands on the system track of the first chunk.
        auto wav = wav::read_wav_i16(dir / "chunks/0001/system.wav");
        ASSERT_TRUE(wav) << wav.error().message();
        EXPECT_EQ(wav->sample_rate, 16000u);
        // 320 samples are 20 ms at 16 kHz, so the chunk's length has to be a whole number of 20 ms
        // blocks.
        EXPECT_EQ(wav->samples.size() % 320, 0u);
        // Exact equality of floats is meant here: the answer has to come from the written sample
        // count by this same division, not from the source file's stated length. 96320 samples
        // give 6.02 s.
        EXPECT_EQ(static_cast<float>(wav->samples.size()) / 16000.0f, answer->duration_secs);
        // The spoken text lasts longer than this, so a decoder that stopped after the first
        // moments would fail here.
        EXPECT_GT(answer->duration_secs, 3.0f);
        auto manifest = records::load_manifest(dir);
        ASSERT_TRUE(manifest);
        // The manifest keeps whole seconds, cut and not rounded: 6.98 s becomes 6.
        EXPECT_EQ(manifest->chunks.at(0).duration_seconds, static_cast<std::uint64_t>(answer->duration_secs));
        // Made into a std::string because == on two char pointers would compare addresses. This
        // file, at 8000 Hz, is the one source below the 16 kHz target.
        if (std::string(name) == "tel.wav") {
            EXPECT_FALSE(answer->quality_ok);
            EXPECT_EQ(answer->quality_note, "source audio looks rough (low source sample rate)");
        } else {
            // The other formats may carry a different note, so just this phrase is ruled out.
            EXPECT_EQ(answer->quality_note.find("low source sample rate"), std::string::npos) << answer->quality_note;
        }
    }
}

TEST_F(ImportFiles, AnImportedSessionFinalizesWithATranscript) {
    auto answer = import(*fixtures / "a.mp3");
    ASSERT_TRUE(answer) << answer.error().message();
    // The import above runs without these services; they are needed by run_finalize below.
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
    app_core::state::VaultState vault;
    app_core::commands::finalize::FinalizeRequest req;
    req.session_id = answer->session_id;
    auto outcome = app_core::commands::finalize::run_finalize(app, vault, req, [](app_core::commands::finalize::FinalizeProgress) {});
    app_core::commands::finalize::join_background_mixdowns();
    ASSERT_TRUE(outcome) << outcome.error().message();
    const fs::path dir = profile / "sessions" / answer->session_id;
    // The stub's words in the file show that the imported chunk went through the speech step,
    // which a mere check that the transcript exists would not.
    EXPECT_NE(testing_support::read_file(dir / "transcript.json").find("stub words"), std::string::npos);
    auto manifest = records::load_manifest(dir);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->finalized_at_unix_seconds);
}

TEST_F(ImportFiles, WhatIsNoAudioFailsAndLeavesNoFolder) {
    const fs::path dir = fixtures->path();
    std::string noise(64 * 1024, '\0');
    // Computed from the index, so the bytes look random but are the same on each run and a failure
    // can be repeated. Index 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const fs::path flac = *fixtures / "a.flac";
    const std::string whole = testing_support::read_file(flac);
    const fs::path fifo = profile / "fifo.mp3";
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    // /dev/zero below is the opposite case: it can be read without end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A well-formed file with zero samples, so it is the missing sound that has to be refused and
    // not the format.
    ASSERT_TRUE(wav::write_wav_i16(profile / "silent.wav", std::vector<std::int16_t>{}, 16000));
    const std::vector<std::pair<std::string, fs::path>> cases{
        {"random bytes named .mp3", fixtures->write("random.mp3", noise)},
        {"a FLAC cut in half", fixtures->write("half.flac", whole.substr(0, whole.size() / 2))},
        {"a folder", dir},
        {"a FIFO", fifo},
        {"/dev/zero", "/dev/zero"},
        {"an empty file", fixtures->write("empty.mp3", "")},
        {"a WAV with no samples", profile / "silent.wav"},
        {"a missing file", dir / "missing.mp3"},
    };
    fs::create_directories(profile / "sessions");
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        auto answer = import(path);
        // If an import succeeds against expectation, the message names the session it made.
        ASSERT_FALSE(answer) << answer->session_id;
        EXPECT_TRUE(answer.error().message().starts_with("config: import audio: ")) << answer.error().message();
        // Counted after each case, so a leftover folder is blamed on the input that caused it.
        EXPECT_EQ(session_folders(), 0u);
    }
}

}  // namespace
