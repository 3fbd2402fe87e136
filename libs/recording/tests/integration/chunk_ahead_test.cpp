// Echo cancelling done during the recording: the pass after stop takes the file made ahead only
// while it still fits what it was made from, and the result is the same file either way.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "recording/chunk_passes.hpp"
#include "support/session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

constexpr std::uint32_t kRate = 16000;
constexpr std::string_view kOut = "chunks/0001/mic_aec.wav";

void add_session(SessionFixture& s) {
    auto& c = s.add_chunk(1, TrackFile{noise(3 * kRate, 4000, 1)}, TrackFile{noise(3 * kRate, 6000, 2)});
    c.mic_host_ns = 1'000'000'000;
    c.system_host_ns = 1'000'000'000;
    c.mic_samples = 3 * kRate;
    c.system_samples = 3 * kRate;
    s.save();
}

// The echo-cancel step as the worker runs it while recording.
void run_ahead(SessionFixture& s) {
    std::atomic<bool> stop{false};
    auto out = aec_chunk(s.dir(), kRate, s.manifest().chunks[0], 0, &stop);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->relative, kOut);
    EXPECT_FALSE(s.reload().chunks[0].mic_aec_wav_relative);  // the recorder owns the manifest meanwhile
}

TEST(EchoCancelAhead, TheFileMadeAheadIsTakenWhileItFits) {
    SessionFixture plain;
    add_session(plain);
    ASSERT_TRUE(finalize_aec(plain.dir()));

    struct Case {
        const char* name;
        std::function<void(SessionFixture&)> since;  // what happened between the worker and the pass
        bool taken;
    };
    const std::vector<Case> cases = {
        {"nothing", [](SessionFixture&) {}, true},
        {"the mic file written again", [](SessionFixture& s) {
             s.write_track("chunks/0001/mic.wav", TrackFile{noise(3 * kRate, 4000, 1)});
         }, false},
        {"the output written over", [](SessionFixture& s) {
             s.write_track(kOut, TrackFile{noise(3 * kRate, 100, 9)});
         }, false},
        {"the stamp lost (killed between the two)", [](SessionFixture& s) {
             fs::remove(s.dir() / (std::string(kOut) + ".ahead"));
         }, false},
        {"the chunk's capture stamps changed", [](SessionFixture& s) {
             s.manifest().chunks[0].system_host_ns = 1'000'000'000 + 250'000'000;
             s.manifest().chunks[0].system_samples = 3 * kRate - 4000;
             s.save();
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture s, want;
        add_session(s);
        add_session(want);
        run_ahead(s);
        const auto made = s.inode(kOut);
        c.since(s);
        c.since(want);
        ASSERT_TRUE(finalize_aec(want.dir()));
        const auto since = s.inode(kOut);

        auto ran = finalize_aec(s.dir());
        ASSERT_TRUE(ran && *ran);
        EXPECT_EQ(s.reload().chunks[0].mic_aec_wav_relative, jsonrec::Path(std::string(kOut)));
        EXPECT_EQ(s.inode(kOut) == since, c.taken) << "made " << made;
        EXPECT_EQ(s.read_track(kOut), want.read_track(kOut));
    }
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
}

}  // namespace
