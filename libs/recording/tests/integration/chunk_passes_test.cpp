/*
 * Runs the echo-cancelling and denoising passes over small sessions built in a temporary folder,
 * then checks what they wrote to disk, to the manifest and to the log. A test adds chunks with
 * synthetic tracks, saves the manifest, calls a pass on the folder and reloads the manifest to see
 * which outputs were recorded. The save has to come before the pass, which is given nothing but
 * the folder path. A pass returns either an error or a bool, so tests check first that it did not
 * fail and then, where it matters, whether it ran. Unchanged files are recognised by their inode
 * or their full text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>

#include "logging/log.hpp"
#include "recording/archive/compress.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "support/session_fixture.hpp"
#include "testing/log_lines.hpp"
#include "testing/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using records::AecMode;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

constexpr std::uint32_t kRate = 16000;

// Collects this module's log lines for the duration of a test.
class LogLines {
public:
    // The sink captures this, so the object must stay where it is until the destructor takes the
    // sink out again. The members are constructed before this body runs, so a line logged right
    // after set_sink already finds lock_ and lines_ ready.
    LogLines() {
        previous_ = logging::set_sink([this](logging::Level level, std::string_view target, std::string_view message) {
            // Lines of other modules are dropped, so tests can compare the whole list exactly and
            // an unexpected extra line from the passes makes them fail.
            if (target != "recording::recorder") return;
            std::lock_guard guard(lock_);
            // Stored as level and message without the target, for example "INFO chunk 1 ...",
            // which is the form the expected strings below use.
            lines_.push_back(std::string(logging::level_name(level)) + " " + std::string(message));
        });
    }
    // Puts back the sink that was replaced. Nested collectors work because locals are destroyed in
    // reverse order, so the inner one restores the outer one's sink first.
    ~LogLines() { logging::set_sink(previous_); }
    // Returns a copy made under the lock, so the caller can go through it while further lines
    // arrive.
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    logging::Sink previous_;
    // Mutable so that the const lines() can lock it; it guards lines_ between whichever thread
    // logs and the test that reads.
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Noise bursts (250 ms on, 250 ms off) as the far side, and the mic hearing them only through a
// room: a fixed impulse response whose direct path arrives 40 ms late.
struct EchoFixture {
    // The mic holds echo and nothing else, so whatever energy is left after cancelling is echo
    // that was not removed.
    std::vector<std::int16_t> far, mic;
};

EchoFixture echo_fixture(std::size_t seconds) {
    const std::size_t n = seconds * kRate;
    EchoFixture f;
    f.far = noise(n, 8000, 7);
    // A quarter of a second is 4000 samples: indices 0 to 3999 keep their noise, 4000 to 7999
    // become zero, 8000 to 11999 keep it again, and so on.
    for (std::size_t i = 0; i < n; ++i)
        if ((i / (kRate / 4)) % 2 == 1) f.far[i] = 0;
    // Delays in samples with their gains: 640 / 16000 is the 40 ms direct path, and the last
    // reflection at 1300 comes about 81 ms late. The gains add up to 0.96 in absolute value, so
    // the sum stays inside the 16-bit range and the cast below cannot overflow. Raising them past
    // 1 would break that.
    const std::vector<std::pair<std::size_t, double>> taps = {{640, 0.5}, {660, -0.25}, {720, 0.12}, {900, -0.06}, {1300, 0.03}};
    f.mic.assign(n, 0);
    // Plain convolution of the far side with the taps. The first 640 mic samples stay zero, since
    // no tap reaches back to a played sample yet.
    for (std::size_t i = 0; i < n; ++i) {
        double y = 0;
        for (const auto& [delay, gain] : taps)
            if (i >= delay) y += gain * f.far[i - delay];
        f.mic[i] = static_cast<std::int16_t>(std::lround(y));
    }
    return f;
}

double energy(std::span<const std::int16_t> s) {
    double e = 0;
    // The product is taken in double: a single square can reach 2^30, so an int sum would overflow
    // after two loud samples.
    for (auto x : s) e += double(x) * x;
    return e;
}

TEST(EchoCancelPass, RemovesAtLeast20DbOfEchoOnceConverged) {
    SessionFixture s;
    const auto f = echo_fixture(12);
    s.add_chunk(1, TrackFile{f.mic}, TrackFile{f.far});
    s.save();

    auto ran = finalize_aec(s.dir());
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(*ran);
    EXPECT_EQ(s.reload().chunks[0].mic_aec_wav_relative, jsonrec::Path("chunks/0001/mic_aec.wav"));
    const auto out = s.read_track("chunks/0001/mic_aec.wav");
    ASSERT_EQ(out.size(), f.mic.size());
    // The first 6 of the 12 seconds are left out of the measurement, to give the canceller time to
    // adapt.
    const std::size_t half = out.size() / 2;
    // The energies are already squared, hence 10 and not 20 times the logarithm: 20 dB means a
    // hundredth of the energy is left. The floor of 1.0 avoids dividing by zero when the output is
    // perfectly silent.
    const double reduction_db = 10 * std::log10(energy(std::span(f.mic).subspan(half)) / std::max(1.0, energy(std::span(out).subspan(half))));
    EXPECT_GE(reduction_db, 20.0);
}

TEST(EchoCancelPass, RunsOnlyWhenEchoCancellingIsAlways) {
    for (const AecMode mode : {AecMode::capture, AecMode::disabled, AecMode::unknown}) {
        // The mode is passed explicitly here; the other tests rely on the fixture's default, under
        // which the pass does run.
        SessionFixture s(mode);
        s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)});
        s.save();
        const auto before = s.manifest_text();
        auto ran = finalize_aec(s.dir());
        ASSERT_TRUE(ran) << ran.error().message();
        // A mode that does not ask for the pass is no error: the result holds a value, and that
        // value is false.
        EXPECT_FALSE(*ran) << records::aec_mode_name(mode);
        EXPECT_FALSE(fs::exists(s.dir() / "chunks/0001/mic_aec.wav"));
        EXPECT_EQ(s.manifest_text(), before);
    }
}

TEST(EchoCancelPass, SilentSystemTrackBoundaryIsPeak58) {
    SessionFixture s;
    // One sample apart from zero sets the peak of each track. Both are negative, so the test also
    // shows that the peak is taken from the absolute value: 57 still counts as silent, 58 does
    // not.
    std::vector<std::int16_t> quiet(3200, 0), audible(3200, 0);
    quiet[100] = -57;
    audible[100] = -58;
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{quiet});
    s.add_chunk(2, TrackFile{noise(3200, 3000, 1)}, TrackFile{audible});
    s.save();
    LogLines log;

    ASSERT_TRUE(finalize_aec(s.dir()));
    const auto m = s.reload();
    EXPECT_FALSE(m.chunks[0].mic_aec_wav_relative);
    EXPECT_FALSE(fs::exists(s.dir() / "chunks/0001/mic_aec.wav"));
    EXPECT_EQ(m.chunks[1].mic_aec_wav_relative, jsonrec::Path("chunks/0002/mic_aec.wav"));
    // The comparison covers the whole log, so it also shows that the audible second chunk is
    // processed without a line of its own.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO chunk 1 system silent (peak=57) — skipping AEC, orchestrator will use "
                                                    "raw mic.wav"});
}

TEST(EchoCancelPass, SecondRunWritesNothingAndARemovedOutputIsRedone) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(8000, 3000, 1)}, TrackFile{noise(8000, 3000, 2)});
    s.add_chunk(2, TrackFile{noise(8000, 3000, 3)}, TrackFile{noise(8000, 3000, 4)});
    s.save();
    ASSERT_TRUE(finalize_aec(s.dir()));
    // The inode tells a file left alone from one replaced by a new file with the same content,
    // which comparing the text would miss.
    const auto manifest_inode = s.inode("manifest.json");
    const auto text = s.manifest_text();
    const auto out1 = s.inode("chunks/0001/mic_aec.wav"), out2 = s.inode("chunks/0002/mic_aec.wav");
    // Makes sure the first run really produced a file; otherwise comparing two missing outputs
    // could pass for "unchanged".
    ASSERT_NE(out1, 0u);

    ASSERT_TRUE(finalize_aec(s.dir()));
    EXPECT_EQ(s.inode("manifest.json"), manifest_inode);
    EXPECT_EQ(s.manifest_text(), text);
    EXPECT_EQ(s.inode("chunks/0001/mic_aec.wav"), out1);
    EXPECT_EQ(s.inode("chunks/0002/mic_aec.wav"), out2);

    // The manifest still names this output, so the entry alone must not count as done: the pass
    // has to look for the file too. Only the missing chunk is redone, and the first keeps its
    // inode.
    fs::remove(s.dir() / "chunks/0002/mic_aec.wav");
    ASSERT_TRUE(finalize_aec(s.dir()));
    EXPECT_EQ(s.inode("chunks/0001/mic_aec.wav"), out1);
    EXPECT_TRUE(fs::is_regular_file(s.dir() / "chunks/0002/mic_aec.wav"));
    EXPECT_EQ(s.reload().chunks[1].mic_aec_wav_relative, jsonrec::Path("chunks/0002/mic_aec.wav"));
}

TEST(EchoCancelPass, SkipsOpenAndVoiceProcessedChunks) {
    SessionFixture s;
    // Without an end time the chunk counts as still open. Its tracks are otherwise fit for the
    // pass, so the end time alone causes the skip.
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).ended_at_unix_seconds.reset();
    s.add_chunk(2, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).mic_voice_processed = true;
    s.save();
    const auto before = s.inode("manifest.json");
    ASSERT_TRUE(finalize_aec(s.dir()));
    EXPECT_FALSE(fs::exists(s.dir() / "chunks/0001/mic_aec.wav"));
    EXPECT_FALSE(fs::exists(s.dir() / "chunks/0002/mic_aec.wav"));
    EXPECT_EQ(s.inode("manifest.json"), before);  // nothing to record: not rewritten
}

// The capture stamps of a chunk whose tracks were written in step: both started together and
// each wrote exactly what the file holds.
records::ChunkManifest stamped(std::size_t mic, std::size_t system, std::int64_t mic_minus_system_ns = 0) {
    records::ChunkManifest c;
    // A positive difference means that the mic started later than the system track. The base is
    // well away from zero because a zero stamp is treated as no stamp at all, as the "zero stamp"
    // case below shows.
    c.mic_host_ns = 5'000'000'000 + mic_minus_system_ns;
    c.system_host_ns = 5'000'000'000;
    c.mic_samples = mic;
    c.system_samples = system;
    return c;
}

TEST(ReferenceShift, FollowsTheLengthDifferenceAndTheCaptureStamps) {
    // Five minutes at 16 kHz, long enough that a shift of 40 s stays well below the track length.
    constexpr std::size_t M = 4'800'000;
    // Clears one field through a member pointer. It is generic so that the same helper takes both
    // the start stamps and the sample counts.
    auto without = [](auto field) {
        auto c = stamped(M, M - 1600);
        c.*field = std::nullopt;
        return c;
    };
    auto zero_stamp = stamped(M, M - 1600);
    zero_stamp.mic_host_ns = 0;
    struct Case {
        const char* name;
        std::size_t mic, system;
        records::ChunkManifest chunk;
        std::int64_t shift;
    };
    // The shift is system length minus mic length: M - 1600 against M gives -1600. Beyond 30 s the
    // stamps must confirm it. A 40 s difference with stamps 2 s apart gives 2 * 16000 = 32000;
    // with 35 s the stamps are too far apart themselves and the result is 0; with 40.05 s they are
    // within 100 ms of the lengths, so 640000 stands. Without usable stamps, or when the shift
    // would use up the shorter track, it is 0.
    const std::vector<Case> cases = {
        {"system shorter, stamps agree", M, M - 1600, stamped(M, M - 1600), -1600},
        {"system longer, stamps agree", M, M + 1600, stamped(M, M + 1600), 1600},
        {"mic stamp missing", M, M - 1600, without(&records::ChunkManifest::mic_host_ns), 0},
        {"system count missing", M, M - 1600, without(&records::ChunkManifest::system_samples), 0},
        {"zero stamp", M, M - 1600, zero_stamp, 0},
        {"empty mic", 0, 1600, stamped(0, 1600), 0},
        // 40 s apart by length, but the stamps say 2 s: the stamps win.
        {"long difference, stamps disagree", M, M + 40 * kRate, stamped(M, M + 40 * kRate, 2'000'000'000), 2 * kRate},
        {"long difference, stamps just as long", M, M + 40 * kRate, stamped(M, M + 40 * kRate, 35'000'000'000), 0},
        // Stamps that agree within 100 ms keep the length difference even beyond 30 s.
        {"long difference, stamps agree", M, M + 40 * kRate, stamped(M, M + 40 * kRate, 40'050'000'000), 40 * kRate},
        {"shift as long as the shorter track", 1600, 3200, stamped(1600, 3200), 0},
        {"stamps far apart do not overflow", M, M - 1600,
         [] {
             auto c = stamped(M, M - 1600);
             // The two stamps lie almost the full unsigned 64-bit range apart. The expected -1600
             // is the plain length difference, which such stamps must leave as it is.
             c.mic_host_ns = UINT64_MAX;
             c.system_host_ns = 1;
             return c;
         }(),
         -1600},
    };
    for (const auto& c : cases) EXPECT_EQ(aec_reference_shift(c.mic, c.system, kRate, c.chunk), c.shift) << c.name;
    // A sample rate of zero also gives no shift, so callers get 0 and not a division by zero.
    EXPECT_EQ(aec_reference_shift(M, M - 1600, 0, stamped(M, M - 1600)), 0);
}

TEST(EchoCancelPass, AlignsTheReferenceAndKeepsTheOutputLength) {
    struct Case {
        std::size_t mic, system;
        bool stamps;
        std::size_t out;
        std::optional<std::string> line;
    };
    // With stamps the reference is shifted and the output keeps the mic's 32000 samples, whether
    // the system track is shorter or longer. Without them there is no shift, and the output ends
    // with the shorter track at 30400. The log gives the shift in seconds too: 1600 / 16000 =
    // 0.10.
    const std::vector<Case> cases = {
        {32000, 30400, true, 32000, "INFO chunk 1 AEC reference pre-shifted by -1600 samples (-0.10s) from capture stamps"},
        {32000, 33600, true, 32000, "INFO chunk 1 AEC reference pre-shifted by 1600 samples (0.10s) from capture stamps"},
        {32000, 30400, false, 30400, std::nullopt},
        {16050, 16050, true, 16050, std::nullopt},  // a partial last frame
    };
    for (const auto& c : cases) {
        SessionFixture s;
        auto& chunk = s.add_chunk(1, TrackFile{noise(c.mic, 3000, 1)}, TrackFile{noise(c.system, 3000, 2)});
        if (c.stamps) {
            const auto st = stamped(c.mic, c.system);
            chunk.mic_host_ns = st.mic_host_ns;
            chunk.system_host_ns = st.system_host_ns;
            chunk.mic_samples = st.mic_samples;
            chunk.system_samples = st.system_samples;
        }
        s.save();
        LogLines log;
        auto ran = finalize_aec(s.dir());
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_EQ(s.read_track("chunks/0001/mic_aec.wav").size(), c.out) << c.mic << "/" << c.system;
        // No line is expected when the shift is zero, so an unshifted chunk must leave the log
        // empty.
        EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

TEST(EchoCancelPass, EmptyMicTrackGivesAnEmptyRecordedOutput) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{{}}, TrackFile{noise(3200, 3000, 2)});
    s.save();
    // An empty mic track is a valid input here and its empty output is recorded, unlike in the
    // denoising pass, which leaves such a chunk out with a warning.
    ASSERT_TRUE(finalize_aec(s.dir()));
    EXPECT_TRUE(s.read_track("chunks/0001/mic_aec.wav").empty());
    EXPECT_EQ(s.reload().chunks[0].mic_aec_wav_relative, jsonrec::Path("chunks/0001/mic_aec.wav"));
}

TEST(EchoCancelPass, FailingChunkFailsThePassAndLeavesTheManifest) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)});
    // This chunk gets no system track, so reading it fails after a first chunk with nothing wrong.
    s.add_chunk(2, TrackFile{noise(3200, 3000, 1)}, std::nullopt);
    s.save();
    const auto before = s.manifest_text();
    auto ran = finalize_aec(s.dir());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, recording::RecordingError::Kind::WavFile);
    EXPECT_TRUE(ran.error().message().starts_with("wav " + (s.dir() / "chunks/0002/system.wav").string() + ": "))
        << ran.error().message();
    // The good first chunk is not recorded either: a failing pass leaves the manifest exactly as
    // it was.
    EXPECT_EQ(s.manifest_text(), before);
}

// Stored chunk paths are untrusted: none may lead a pass outside the session folder. Such a chunk is
// skipped with its warning; the other chunks are still echo-cancelled.
TEST(ChunkPasses, ConfineManifestPathsToTheSessionFolder) {
    SessionFixture s;
    const TrackFile outside{noise(3200, 3000, 9)};
    // The file really exists and is valid audio, so the chunk can only be skipped because of where
    // its path leads, not because reading it failed.
    s.write_track("../outside.wav", outside);
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).system_wav_relative = "../outside.wav";
    s.add_chunk(2, TrackFile{noise(3200, 3000, 3)}, TrackFile{noise(3200, 3000, 4)});
    s.save();
    testing_support::LogLines skipped;
    auto ran = finalize_aec(s.dir());
    ASSERT_TRUE(ran) << ran.error().message();
    // This collector's lines include the target after the level, unlike those of the local
    // LogLines.
    EXPECT_EQ(skipped.matching("WARN recording::recorder chunk 1: io error at " + s.dir().string() +
                               ": chunk path outside the session folder: ../outside.wav \u2014 skipped, the other chunks go on")
                  .size(),
              1u);
    EXPECT_FALSE(s.reload().chunks[0].mic_aec_wav_relative);
    EXPECT_EQ(s.reload().chunks[1].mic_aec_wav_relative, jsonrec::Path("chunks/0002/mic_aec.wav"));
    EXPECT_FALSE(fs::exists(s.dir() / "chunks/0001/mic_aec.wav"));

    // A recorded output that points outside does not count as done: the pass writes its own.
    SessionFixture t;
    // Again a real file, so a check that merely asked whether the recorded output exists would
    // take the chunk as done.
    t.write_track("../done.wav", outside);
    t.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).mic_aec_wav_relative = "../done.wav";
    // An absolute path must be refused just like one that climbs out with "..".
    t.manifest().chunks[0].mic_dn_wav_relative = "/etc/hostname";
    t.save();
    ASSERT_TRUE(finalize_aec(t.dir()));
    ASSERT_TRUE(finalize_denoise(t.dir()));
    const auto m = t.reload();
    EXPECT_EQ(m.chunks[0].mic_aec_wav_relative, jsonrec::Path("chunks/0001/mic_aec.wav"));
    EXPECT_EQ(m.chunks[0].mic_dn_wav_relative, jsonrec::Path("chunks/0001/mic_dn.wav"));

    // The denoiser never reads a mic file outside either; the chunk is left out with a warning.
    SessionFixture u;
    u.write_track("../outside.wav", outside);
    u.add_chunk(1, std::nullopt, std::nullopt).mic_wav_relative = "../outside.wav";
    u.save();
    LogLines log;
    ASSERT_TRUE(finalize_denoise(u.dir()));
    EXPECT_FALSE(fs::exists(u.dir() / "chunks/0001/mic_dn.wav"));
    // Has to be an ASSERT, since the next line reads the first element.
    ASSERT_EQ(log.lines().size(), 1u);
    // The denoising pass numbers chunks by their position from zero, so the chunk added as 1
    // appears as "chunk 0" in its warning; the echo-cancelling warnings use the chunk's own
    // number.
    EXPECT_NE(log.lines()[0].find("denoise chunk 0 failed (falling back to un-denoised): io error at"), std::string::npos);
}

// chunks/0001 a link to a folder outside the session: the passes neither read nor write there.
TEST(ChunkPasses, ALinkOutOfTheSessionIsNeitherReadNorWritten) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)});
    s.save();
    const fs::path outside = s.dir().parent_path() / "outside";
    // The real folder is moved out and a link takes its place. The stored paths still read as
    // chunks/0001/..., so the text alone looks harmless and only resolving the link shows that
    // they lead outside.
    fs::rename(s.dir() / "chunks/0001", outside);
    fs::create_directory_symlink(outside, s.dir() / "chunks/0001");
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make the two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();

    testing_support::LogLines aec_log;
    auto aec = finalize_aec(s.dir());
    ASSERT_TRUE(aec) << aec.error().message();
    EXPECT_EQ(aec_log.matching("chunk path outside the session folder: chunks/0001/mic.wav \u2014 skipped").size(), 1u);
    LogLines log;
    ASSERT_TRUE(finalize_denoise(s.dir()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("chunk path outside the session folder"), std::string::npos) << log.lines()[0];
    testing_support::LogLines archive_log;
    // The archive encoder reads the same stored paths and must leave the chunk out as well; with
    // no other chunk there is nothing to encode, and it fails.
    auto archive = recording::compress::encode_session_archive(s.dir(), 24);
    ASSERT_FALSE(archive) << "the one chunk is left out, so there is no audio";
    EXPECT_EQ(archive_log.matching("chunk path outside the session folder: chunks/0001/mic.wav \u2014 left out of meeting.opus").size(), 1u);
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(s.reload().chunks[0].mic_aec_wav_relative);

    // Tracks read inside, but the chunk's output folder leads out: nothing is written there either.
    SessionFixture t;
    t.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)});
    auto& second = t.add_chunk(2, std::nullopt, std::nullopt);
    // The second chunk borrows the first one's tracks, so its input is readable and its output
    // folder is the only thing wrong with it.
    second.mic_wav_relative = "chunks/0001/mic.wav";
    second.system_wav_relative = "chunks/0001/system.wav";
    t.save();
    const fs::path away = t.dir().parent_path() / "away";
    fs::create_directories(away);
    // The name must be free before the link can be made. fs::remove deletes a directory only when
    // it is empty, which holds because this chunk was added without tracks.
    fs::remove(t.dir() / "chunks/0002");
    fs::create_directory_symlink(away, t.dir() / "chunks/0002");
    testing_support::LogLines second_log;
    aec = finalize_aec(t.dir());
    ASSERT_TRUE(aec) << aec.error().message();
    EXPECT_EQ(second_log.matching("chunk path outside the session folder: chunks/0002/mic_aec.wav \u2014 skipped").size(), 1u);
    EXPECT_TRUE(t.reload().chunks[0].mic_aec_wav_relative);
    EXPECT_FALSE(t.reload().chunks[1].mic_aec_wav_relative);
    ASSERT_TRUE(finalize_denoise(t.dir()));
    EXPECT_TRUE(fs::is_empty(away));
    EXPECT_TRUE(t.reload().chunks[0].mic_dn_wav_relative);
    EXPECT_FALSE(t.reload().chunks[1].mic_dn_wav_relative);
}

TEST(ChunkPasses, SessionLoadFailuresAreReturned) {
    SessionFixture s;
    // Both passes share one signature and must report a session that cannot be loaded in the same
    // way. The fixture is not saved here, so its folder exists without a manifest, which is an Io
    // error and not a missing session.
    for (auto pass : {finalize_aec, finalize_denoise}) {
        auto missing = pass(s.dir() / "nope");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "session directory not found: " + (s.dir() / "nope").string());
        auto no_manifest = pass(s.dir());
        ASSERT_FALSE(no_manifest);
        EXPECT_EQ(no_manifest.error().kind, recording::RecordingError::Kind::Io);
    }
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the pass reads it.
    std::ofstream(s.dir() / "manifest.json") << "{not json";
    auto bad = finalize_denoise(s.dir());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, recording::RecordingError::Kind::Manifest);
}

TEST(DenoisePass, DenoisesEachClosedChunkFromTheBestMicTrack) {
    SessionFixture s;
    // Chunk 1 has an echo-cancelled track (shorter, so the output shows which input was used);
    // chunk 2 only mic.wav; chunk 3 is still open.
    s.add_chunk(1, TrackFile{noise(16000, 2000, 1)}, TrackFile{noise(16000, 2000, 2)}).mic_aec_wav_relative =
        "chunks/0001/mic_aec.wav";
    s.write_track("chunks/0001/mic_aec.wav", TrackFile{noise(8000, 2000, 3)});
    s.add_chunk(2, TrackFile{noise(12000, 2000, 4)}, TrackFile{noise(12000, 2000, 5)});
    s.add_chunk(3, TrackFile{noise(4000, 2000, 6)}, TrackFile{noise(4000, 2000, 7)}).ended_at_unix_seconds.reset();
    s.save();

    auto ran = finalize_denoise(s.dir());
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(*ran);
    const auto m = s.reload();
    EXPECT_EQ(m.chunks[0].mic_dn_wav_relative, jsonrec::Path("chunks/0001/mic_dn.wav"));
    EXPECT_EQ(m.chunks[1].mic_dn_wav_relative, jsonrec::Path("chunks/0002/mic_dn.wav"));
    EXPECT_FALSE(m.chunks[2].mic_dn_wav_relative);
    // 8000 samples is the length of the echo-cancelled track; 16000 would mean that the raw mic
    // file had been used.
    EXPECT_EQ(s.read_track("chunks/0001/mic_dn.wav").size(), 8000u);
    EXPECT_EQ(s.read_track("chunks/0002/mic_dn.wav").size(), 12000u);
    EXPECT_FALSE(fs::exists(s.dir() / "chunks/0003/mic_dn.wav"));

    // A second run must find everything done and replace neither the manifest nor the output.
    const auto inode = s.inode("manifest.json");
    const auto out = s.inode("chunks/0001/mic_dn.wav");
    ASSERT_TRUE(finalize_denoise(s.dir()));
    EXPECT_EQ(s.inode("manifest.json"), inode);
    EXPECT_EQ(s.inode("chunks/0001/mic_dn.wav"), out);
}

TEST(DenoisePass, AChunkTheDenoiserFailsOnIsLeftOut) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(8000, 2000, 1)}, TrackFile{noise(8000, 2000, 2)});
    // The empty mic track makes the denoiser refuse the chunk. That costs this chunk its output
    // but not the pass, which still records the first one.
    s.add_chunk(2, TrackFile{{}}, TrackFile{noise(8000, 2000, 2)});
    s.save();
    LogLines log;
    auto ran = finalize_denoise(s.dir());
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(*ran);
    const auto m = s.reload();
    EXPECT_EQ(m.chunks[0].mic_dn_wav_relative, jsonrec::Path("chunks/0001/mic_dn.wav"));
    EXPECT_FALSE(m.chunks[1].mic_dn_wav_relative);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN denoise chunk 1 failed (falling back to un-denoised): denoise: empty input"});
}

// Either pass on a full disk (a small tmpfs of a child's own mount namespace, 100 KiB left when the
// pass starts) fails as a full disk, recording nothing, rather than leaving the chunk to its raw
// track: the next run, with room, does it.
TEST(ChunkPasses, AFullDiskFailsThePassAndRecordsNothing) {
    SessionFixture s;
    // Ten seconds of 16-bit samples take 320,000 bytes per track, so an output of that length
    // cannot fit in the 100 KiB left, while both tracks and one output fit in 2 MiB.
    const auto f = echo_fixture(10);
    s.add_chunk(1, TrackFile{f.mic}, TrackFile{f.far});
    s.save();
    const std::string before = s.manifest_text();
    for (const bool denoising : {false, true}) {
        SCOPED_TRACE(denoising ? "denoise" : "echo cancelling");
        const fs::path disk = s.dir().parent_path() / (denoising ? "disk-dn" : "disk-aec");
        fs::create_directory(disk);
        // The body runs in a child, where a failed gtest check would not reach this process, so
        // each step reports its own exit number and 0 means success. An additional 2 stands for
        // not being able to fill the disk.
        const auto status = testing_support::on_small_disk(disk, "2m", [&] {
            const fs::path dir = disk / "s";
            // Each round works on its own copy, so the original session stays untouched and the
            // denoising round starts without an echo-cancelled track.
            fs::copy(s.dir(), dir, fs::copy_options::recursive);
            if (!testing_support::leave_free(disk, 100)) return 2;
            auto pass = denoising ? finalize_denoise(dir) : finalize_aec(dir);
            if (pass || !pass.error().disk_full()) return 3;
            std::ifstream manifest(dir / "manifest.json");
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string after((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
            if (after != before) return 4;
            // Gives the space back, so the same folder can be tried again: the failed attempt must
            // not have left anything that stops the retry.
            fs::remove(disk / "filler");
            pass = denoising ? finalize_denoise(dir) : finalize_aec(dir);
            const std::string made = denoising ? "chunks/0001/mic_dn.wav" : "chunks/0001/mic_aec.wav";
            return pass && fs::is_regular_file(dir / made) ? 0 : 5;
        });
        if (!status) GTEST_SKIP() << "no mount namespace of its own here (needs root)";
        EXPECT_EQ(*status, 0) << "3: not failed as a full disk, 4: the manifest changed, 5: not done with room";
    }
}

// Half of the count, rounded down and kept between 1 and 6: 1 gives 0 and is raised to 1, 5 gives
// 2, 64 gives 32 and is cut to 6. Zero matters because the standard library may report 0 when the
// processor count is unknown.
TEST(EchoCancelPool, UsesHalfTheProcessorsUpToSix) {
    EXPECT_EQ(aec_pool_threads(0), 1u);
    EXPECT_EQ(aec_pool_threads(1), 1u);
    EXPECT_EQ(aec_pool_threads(5), 2u);
    EXPECT_EQ(aec_pool_threads(12), 6u);
    EXPECT_EQ(aec_pool_threads(64), 6u);
}

}  // namespace
