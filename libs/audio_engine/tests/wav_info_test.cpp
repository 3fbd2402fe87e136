/*
 * Checks that read_wav_info reports a malformed file, a missing file and a pipe with the right
 * error kind and a telling message, using real entries in a temporary directory.
 */
#include "audio_engine/wav_info.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.hpp"

// The header walk itself is tested with the WAV library; here only the engine's error kinds.
TEST(WavInfo, FailuresKeepTheEngineKindsAndTexts) {
    testing_support::TempDir dir;
    // Nobody opens this pipe for writing, so an ordinary blocking open for reading would hang the
    // test instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        audio_engine::AudioEngineError::Kind kind;
        std::string display_has;
    };
    const Case cases[] = {
        {dir.write("bad.wav", "RIFX...."), audio_engine::AudioEngineError::Kind::Wav, "WAV: not a RIFF/WAVE file"},
        {dir / "missing.wav", audio_engine::AudioEngineError::Kind::Io, "audio I/O: No such file or directory"},
        {dir / "pipe.wav", audio_engine::AudioEngineError::Kind::Io, "not a regular file"},
    };
    for (const auto& c : cases) {
        auto info = audio_engine::read_wav_info(c.path);
        ASSERT_FALSE(info) << c.path;
        EXPECT_EQ(info.error().kind(), c.kind) << c.path;
        // Looks for a part of the text only, so the message may carry further detail around it.
        EXPECT_NE(info.error().display().find(c.display_has), std::string::npos) << info.error().display();
    }
}
