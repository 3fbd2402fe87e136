// Echo cancelling and denoising done during the recording: the pass after stop takes the file made
// ahead only while it still fits what it was made from, and the result is the same file either way.
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <functional>
#include <optional>

#include "recording/passes/chunk_passes.hpp"
#include "support/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

constexpr std::uint32_t kRate = 16000;
constexpr std::string_view kOut = "chunks/0001/mic_aec.wav";
constexpr std::string_view kDenoised = "chunks/0001/mic_dn.wav";

void add_session(SessionFixture& s) {
    auto& c = s.add_chunk(1, TrackFile{noise(3 * kRate, 4000, 1)}, TrackFile{noise(3 * kRate, 6000, 2)});
    c.mic_host_ns = 1'000'000'000;
    c.system_host_ns = 1'000'000'000;
    c.mic_samples = 3 * kRate;
    c.system_samples = 3 * kRate;
    s.save();
}

// The echo-cancel step as the worker runs it while recording.
void aec_ahead(SessionFixture& s) {
    std::atomic<bool> stop{false};
    auto out = aec_chunk(s.dir(), kRate, s.manifest().chunks[0], 0, &stop);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->relative, kOut);
    EXPECT_FALSE(s.reload().chunks[0].mic_aec_wav_relative);  // the recorder owns the manifest meanwhile
}

void denoise_ahead(SessionFixture& s) {
    std::atomic<bool> stop{false};
    auto out = denoise_chunk(s.dir(), s.manifest().chunks[0], 0, &stop);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->relative, kDenoised);
    EXPECT_FALSE(s.reload().chunks[0].mic_dn_wav_relative);
}

struct Case {
    const char* name;
    std::function<void(SessionFixture&)> since;  // what happened between the worker and the pass
    bool taken;
};

// For each case, the pass after `ahead` against the pass over the same session with nothing done
// ahead: `out` is the same file, and the one made ahead was kept exactly when the case says.
void check_ahead(const std::vector<Case>& cases, void (*ahead)(SessionFixture&),
                 std::expected<bool, recording::RecordingError> (*pass)(const fs::path&),
                 std::optional<jsonrec::Path> records::ChunkManifest::*field, std::string_view out) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture s, want;
        add_session(s);
        add_session(want);
        ahead(s);
        const auto made = s.inode(out);
        c.since(s);
        c.since(want);
        ASSERT_TRUE(pass(want.dir()));
        const auto since = s.inode(out);

        auto ran = pass(s.dir());
        ASSERT_TRUE(ran && *ran);
        EXPECT_EQ(s.reload().chunks[0].*field, jsonrec::Path(std::string(out)));
        EXPECT_EQ(s.inode(out) == since, c.taken) << "made " << made;
        EXPECT_EQ(s.read_track(out), want.read_track(out));
    }
}

void rewrite_mic(SessionFixture& s) { s.write_track("chunks/0001/mic.wav", TrackFile{noise(3 * kRate, 4000, 1)}); }

void lose_stamp(std::string_view out, SessionFixture& s) { fs::remove(s.dir() / (std::string(out) + ".ahead")); }

TEST(EchoCancelAhead, TheFileMadeAheadIsTakenWhileItFits) {
    const std::vector<Case> cases = {
        {"nothing", [](SessionFixture&) {}, true},
        {"the mic file written again", rewrite_mic, false},
        {"the output written over", [](SessionFixture& s) {
             s.write_track(kOut, TrackFile{noise(3 * kRate, 100, 9)});
         }, false},
        {"the stamp lost (killed between the two)", [](SessionFixture& s) { lose_stamp(kOut, s); }, false},
        {"the chunk's capture stamps changed", [](SessionFixture& s) {
             s.manifest().chunks[0].system_host_ns = 1'000'000'000 + 250'000'000;
             s.manifest().chunks[0].system_samples = 3 * kRate - 4000;
             s.save();
         }, false},
    };
    check_ahead(cases, aec_ahead, finalize_aec, &records::ChunkManifest::mic_aec_wav_relative, kOut);
}

// The worker denoised the raw microphone file; echo cancelling that came later (speaker output
// seen only once the chunk had been denoised) gives the denoiser another input.
TEST(DenoiseAhead, TheFileMadeAheadIsTakenWhileItFits) {
    const std::vector<Case> cases = {
        {"nothing", [](SessionFixture&) {}, true},
        {"the mic file written again", rewrite_mic, false},
        {"the output written over", [](SessionFixture& s) {
             s.write_track(kDenoised, TrackFile{noise(3 * kRate, 100, 9)});
         }, false},
        {"the stamp lost (killed between the two)", [](SessionFixture& s) { lose_stamp(kDenoised, s); }, false},
        {"echo cancelled since", [](SessionFixture& s) { ASSERT_TRUE(finalize_aec(s.dir())); }, false},
    };
    check_ahead(cases, denoise_ahead, finalize_denoise, &records::ChunkManifest::mic_dn_wav_relative, kDenoised);
}

TEST(EchoCancelAhead, AStoppedWorkerWritesNothing) {
    SessionFixture s;
    add_session(s);
    std::atomic<bool> stop{true};
    auto out = aec_chunk(s.dir(), kRate, s.manifest().chunks[0], 0, &stop);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    EXPECT_FALSE(fs::exists(s.dir() / kOut));
    EXPECT_FALSE(fs::exists(s.dir() / (std::string(kOut) + ".ahead")));

    EXPECT_FALSE(denoise_chunk(s.dir(), s.manifest().chunks[0], 0, &stop));
    EXPECT_FALSE(fs::exists(s.dir() / kDenoised));
    EXPECT_FALSE(fs::exists(s.dir() / (std::string(kDenoised) + ".ahead")));
}

}  // namespace
