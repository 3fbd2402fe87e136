/*
 * Exercises reading, seeking, copying and writing of WAV files through real files in a temporary
 * folder. The helpers build file images in memory, including ones whose header contradicts the
 * content, and the tests compare samples, error texts or whole file bytes with them. Reading tests
 * cover conversion to 16 bits, mixing to mono and headers that announce more than the file holds.
 * Writing tests follow a streamed writer from create through append to finish, and check that the
 * target appears only after finish and that failures leave nothing half-written behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "testing/temp_dir.hpp"
#include "wav/header.hpp"
#include "wav/wav_io.hpp"

namespace {

using testing_support::TempDir;

// A RIFF/WAVE file with the given format tag; `announced` overrides the data size in the header.
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      const std::string& data, long announced = -1) {
    // The builder gets an integer format whatever the tag, and the real tag is then written at
    // offset 20: 12 bytes of RIFF preamble plus the 8-byte fmt chunk head. This lets tests combine
    // a tag with any bit depth, even unsupported ones.
    auto h = wav::canonical_header({wav::SampleFormat::Int, channels, rate, bits}, static_cast<std::uint32_t>(data.size()));
    wav::put_le16(h.data() + 20, tag);
    // Only the data size is patched and the RIFF size keeps its true value. A negative value means
    // no override, so long has to be wider than 32 bits for 0xFFFFFFFE to count as an announced
    // size.
    if (announced >= 0) wav::put_le32(h.data() + wav::kDataSizeOffset, static_cast<std::uint32_t>(announced));
    return std::string(h.begin(), h.end()) + data;
}

// Copies the values in the host's byte order, which matches the WAV layout on little-endian
// machines only.
template <typename T>
std::string raw(const std::vector<T>& v) {
    std::string s(v.size() * sizeof(T), '\0');
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!s.empty()) std::memcpy(s.data(), v.data(), s.size());
    return s;
}

// Samples are taken as already interleaved, so {1, -1, 2, -2} with two channels is two frames.
std::string pcm16(const std::vector<std::int16_t>& v, std::uint16_t channels = 1, std::uint32_t rate = 16000) {
    return wav_bytes(1, channels, rate, 16, raw(v));
}

// Swaps the process-wide log sink for its own lifetime and puts the previous one back at the end
// of the scope, even when an ASSERT leaves the test early. The sink holds a pointer to this
// object, so it must stay where it was constructed while installed. Messages are recorded whatever
// their level.
struct CapturedWarnings {
    std::vector<std::string> lines;
    logging::Sink prev;
    CapturedWarnings() {
        prev = logging::set_sink([this](logging::Level, std::string_view t, std::string_view m) {
            lines.push_back(std::string(t) + " " + std::string(m));
        });
    }
    ~CapturedWarnings() { logging::set_sink(prev); }
};

// The frame (-3, 0) averages to -1.5. The 16-bit reader has to drop the half, while the float
// reader keeps it and only scales by 32768.
TEST(WavRead, StereoMixesDownPerFormat) {
    TempDir dir;
    auto p = dir.write("s.wav", pcm16({-3, 0}, 2));
    EXPECT_EQ(wav::read_wav_i16(p)->samples, std::vector<std::int16_t>{-1});  // truncated toward zero
    EXPECT_FLOAT_EQ(wav::read_wav_f32(p)->samples.at(0), -1.5f / 32768.0f);
}

// Seven samples in three channels make two full frames, averaging 6 and 60, and a leftover 7. The
// leftover is averaged over the one sample present, giving 7 rather than 7 / 3.
TEST(WavRead, ThreeChannelsWithAShortLastFrame) {
    TempDir dir;
    auto p = dir.write("t.wav", pcm16({3, 6, 9, 30, 60, 90, 7}, 3));
    auto got = wav::read_wav_i16(p);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->samples, (std::vector<std::int16_t>{6, 60, 7}));
}

TEST(WavRead, ConvertsOtherFormatsTo16Bit) {
    TempDir dir;
    struct Case {
        std::string name, bytes;
        std::vector<std::int16_t> want;
    };
    // Float full scale saturates at 32767 and -32768, NaN becomes silence, and 0.00001 * 32768 is
    // about 0.33, which ends as 0. Unsigned bytes are centred on 128 and scaled by 256: (255 -
    // 128) * 256 = 32512. Wider integers keep their top 16 bits, so 0x7FFFFF gives 32767 and 65536
    // gives 1.
    const std::vector<Case> cases = {
        {"f32", wav_bytes(3, 1, 16000, 32, raw(std::vector<float>{1.0f, -1.0f, 0.5f, 0.00001f})), {32767, -32768, 16384, 0}},
        {"f32 nan and infinities",
         wav_bytes(3, 1, 16000, 32, raw(std::vector<float>{NAN, -NAN, INFINITY, -INFINITY})), {0, 0, 32767, -32768}},
        {"u8", wav_bytes(1, 1, 8000, 8, std::string("\x00\x80\xff", 3)), {-32768, 0, 32512}},
        {"s24", wav_bytes(1, 1, 16000, 24, std::string("\xff\xff\x7f\x00\x00\x80", 6)), {32767, -32768}},
        {"s32", wav_bytes(1, 1, 16000, 32, raw(std::vector<std::int32_t>{65536, -65536})), {1, -1}},
    };
    for (const auto& c : cases) {
        auto got = wav::read_wav_i16(dir.write(c.name + ".wav", c.bytes));
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->samples, c.want) << c.name;
    }
}

TEST(WavRead, RefusesUnsupportedForms) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"f64", wav_bytes(3, 1, 16000, 64, std::string(16, '\0'))},
        {"s12", wav_bytes(1, 1, 16000, 12, std::string(4, '\0'))},
        {"alaw", wav_bytes(6, 1, 8000, 8, std::string(4, '\0'))},
        {"text", "this is not a wave file at all"},
        {"headeronly", "RIFF\x10\0\0\0WAVE"},
    };
    for (const auto& [name, bytes] : cases) {
        auto p = dir.write(name + ".wav", bytes);
        auto got = wav::read_wav_f32(p);
        ASSERT_FALSE(got) << name;
        // The reason after the prefix may differ per case, but each refusal has to name the file
        // it concerns.
        EXPECT_TRUE(got.error().message().starts_with("wav " + p.string() + ": ")) << got.error().message();
    }
}

TEST(WavRead, TruncatedTailKeepsWhatWasReadWithOneWarning) {
    TempDir dir;
    // The header announces 200 bytes, or 100 samples, while 6 bytes follow. The three samples
    // present are returned as a success, and the shortfall is reported through the log alone.
    auto p = dir.write("cut.wav", wav_bytes(1, 1, 16000, 16, raw(std::vector<std::int16_t>{1, 2, 3}), 200));
    // Installed right before the read, so the list holds what the reader logs and nothing from the
    // setup.
    CapturedWarnings warnings;
    auto got = wav::read_wav_i16(p);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->samples, (std::vector<std::int16_t>{1, 2, 3}));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0],
              "transcript::wav_io wav " + p.string() + ": truncated tail (unexpected end of file); kept 3 samples");

    // With data announced but not one sample present there is nothing to keep, so the read fails
    // instead of returning an empty list.
    auto empty_break = dir.write("cut0.wav", wav_bytes(1, 1, 16000, 16, "", 200));
    EXPECT_FALSE(wav::read_wav_i16(empty_break));
}

// Sizes in a header are claims: a few bytes announcing gigabytes must not allocate gigabytes.
TEST(WavRead, HeaderSizesBeyondTheFileAllocateNothing) {
    TempDir dir;
    auto data = dir.write("huge_data.wav", wav_bytes(1, 1, 16000, 16, raw(std::vector<std::int16_t>{1, 2, 3}), 0xFFFFFFFE));
    auto got = wav::read_wav_i16(data);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->samples, (std::vector<std::int16_t>{1, 2, 3}));
    // Capacity is the evidence here: reserving from the announced size would ask for about two
    // billion samples, whereas three were read.
    EXPECT_LT(got->samples.capacity(), 1024u);

    std::string fmt = pcm16({1, 2, 3});
    // Offset 16 is the fmt size field, after the 12-byte preamble and the 4-byte chunk id. Unlike
    // an overlong data chunk, a header that cannot be completed has no samples to salvage, so it
    // is an error.
    fmt.replace(16, 4, std::string("\xF0\xFF\xFF\xFF", 4));  // the fmt chunk's size
    auto got_fmt = wav::read_wav_i16(dir.write("huge_fmt.wav", fmt));
    ASSERT_FALSE(got_fmt);
    EXPECT_EQ(got_fmt.error().source.text, "ill-formed WAVE file: unexpected end of file in the header");
}

// Zero bytes announced and zero present is a valid file, in contrast to the cut-off case where 200
// were announced. The header-only call must still report rate and channels when there is no sample
// to read.
TEST(WavRead, EmptyDataIsAnEmptyListAndHeaderOnlyReadsTheHeader) {
    TempDir dir;
    auto p = dir.write("e.wav", pcm16({}, 2, 44100));
    auto got = wav::read_wav_f32(p);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->samples.empty());
    auto info = wav::open_wav(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sample_rate, 44100u);
    EXPECT_EQ(info->channels, 2);
}

// The error text joins the path with the system's own description and number, so the whole string
// is pinned.
TEST(WavRead, MissingFileNamesThePathAndTheSystemError) {
    TempDir dir;
    auto got = wav::read_wav_i16(dir / "none.wav");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "wav " + (dir / "none.wav").string() + ": No such file or directory (os error 2)");
}

TEST(WavRead, SeekReadsWholeFramesWithinTheData) {
    TempDir dir;
    // Stereo 16-bit, four frames, followed by a trailing chunk the window must never reach.
    const auto path = dir.write("s.wav", pcm16({1, -1, 2, -2, 3, -3, 4, -4}, 2) + "LIST\x04\0\0\0abcd");
    auto r = wav::WavReader::open(path);
    ASSERT_TRUE(r);
    struct Case {
        std::uint64_t at, frames;
        std::vector<std::int16_t> want;
    };
    // Positions and counts are in frames, while the result stays interleaved: frame 1 starts at
    // sample 2, so two frames give {2, -2, 3, -3}. Asking for 10 frames at 2 is cut to the two
    // that remain. Seeking to the end or beyond succeeds and the read comes back empty. One reader
    // serves all cases, so each seek must also undo the previous position.
    for (const auto& c : std::vector<Case>{{1, 2, {2, -2, 3, -3}}, {2, 10, {3, -3, 4, -4}}, {0, 0, {}}, {4, 3, {}}, {99, 1, {}}}) {
        ASSERT_TRUE(r->seek_frame(c.at));
        const auto got = r->read_frames_i16(c.frames);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->samples, c.want) << c.at << "+" << c.frames;
    }
    // 8-bit as byte - 128; a cut-off last frame is dropped.
    const auto eight = dir.write("e.wav", wav_bytes(1, 2, 16000, 8, std::string("\x80\xff\x00\x80\x7f", 5)));
    // Five bytes in two channels are two whole frames and one stray byte. These samples are not
    // scaled by 256, so 0xFF gives 127 here, where the whole-file reader gives 32512.
    auto e = wav::WavReader::open(eight);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->seek_frame(0));
    EXPECT_EQ(e->read_frames_i16(5)->samples, (std::vector<std::int16_t>{0, 127, -128, 0}));
    // Wider and float samples are refused.
    auto f = wav::WavReader::open(dir.write("f.wav", wav_bytes(3, 1, 16000, 32, raw(std::vector<float>{0.5f}))));
    // Opening a float file succeeds; the refusal comes only when 16-bit frames are requested.
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->read_frames_i16(1));
}

TEST(WavWrite, StoredFramesAreCopiedAsTheyAreAndNoFurtherThanTheFileHolds) {
    TempDir dir;
    const std::vector<std::int16_t> s = {1, -2, 3, -4, 5, -6};
    // A header that claims more data than the file holds, and one followed by another chunk.
    const auto claims_more = dir.write("more.wav", wav_bytes(1, 1, 16000, 16, raw(s), 100));
    const auto trailed = dir.write("trailed.wav", pcm16(s) + "LIST\x04\0\0\0abcd");
    for (const auto& source : {claims_more, trailed}) {
        auto r = wav::WavReader::open(source);
        ASSERT_TRUE(r);
        // The count comes from what is really stored: the first source announces 100 bytes, which
        // would be 50 frames, but holds 6.
        EXPECT_EQ(r->stored_frames(), s.size()) << source;
        struct Case {
            std::uint64_t from, frames;
            bool ok;
        };
        // A copy is accepted when its start and its end both lie within the 6 stored frames. Zero
        // frames at 6 is therefore fine, 4 + 3 = 7 is too far, and a start at 7 is refused even
        // for zero frames.
        for (const auto& c : std::vector<Case>{{0, 6, true}, {2, 3, true}, {6, 0, true}, {0, 0, true}, {4, 3, false}, {7, 0, false}}) {
            const auto out_dir = dir / ("out-" + std::to_string(c.from) + "-" + std::to_string(c.frames));
            std::filesystem::create_directories(out_dir);
            auto w = wav::WavStreamWriter::create(out_dir / "o.wav", 16000);
            ASSERT_TRUE(w);
            // What was appended before goes first: the copy follows the writer's buffer.
            ASSERT_TRUE(w->append(std::vector<std::int16_t>{7}));
            const auto copied = r->copy_frames_i16(c.from, c.frames, *w);
            ASSERT_EQ(copied.has_value(), c.ok) << source << " " << c.from << "+" << c.frames;
            // A refused range is caught before the writer is touched, so the writer can still be
            // finished with the 7 it already holds.
            ASSERT_TRUE(w->finish());
            // A refused copy appends nothing.
            std::vector<std::int16_t> want{7};
            if (c.ok) want.insert(want.end(), s.begin() + static_cast<long>(c.from), s.begin() + static_cast<long>(c.from + c.frames));
            // Comparing whole files also proves that the header sizes count both the appended and
            // the copied samples.
            EXPECT_EQ(testing_support::read_file(out_dir / "o.wav"), pcm16(want)) << source << " " << c.from << "+" << c.frames;
        }
        // The copy leaves the read position where it was.
        ASSERT_TRUE(r->seek_frame(1));
        auto w = wav::WavStreamWriter::create(dir / "p.wav", 16000);
        ASSERT_TRUE(w && r->copy_frames_i16(0, 2, *w));
        // After the seek to frame 1 the next read must yield s[1], which is -2, although frames 0
        // and 1 were copied in between.
        EXPECT_EQ(r->read_frames_i16(1)->samples, (std::vector<std::int16_t>{-2}));
    }
    // A file that ends before the count fails the writer, which takes its temporary file with it.
    {
        const auto out_dir = dir / "short";
        std::filesystem::create_directories(out_dir);
        auto w = wav::WavStreamWriter::create(out_dir / "o.wav", 16000);
        ASSERT_TRUE(w);
        const int fd = ::open(claims_more.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Calls the writer directly, bypassing the reader's range check. The samples start at byte
        // 44, after the header, and 7 are requested where 6 exist.
        EXPECT_FALSE(w->append_stored(fd, 44, s.size() + 1));
        ::close(fd);
        // The writer is still alive at this point, so the temporary file must have been removed by
        // the failure itself and not by the destructor. The writer stays failed, and finish
        // reports that too.
        EXPECT_TRUE(std::filesystem::is_empty(out_dir));
        EXPECT_FALSE(w->finish());
    }
    // Only plain 16-bit mono samples are copied as stored.
    auto stereo = wav::WavReader::open(dir.write("st.wav", pcm16(s, 2)));
    ASSERT_TRUE(stereo);
    auto w = wav::WavStreamWriter::create(dir / "st-out.wav", 16000);
    ASSERT_TRUE(w);
    EXPECT_FALSE(stereo->copy_frames_i16(0, 1, *w));
}

TEST(WavWrite, RoundTripsWithTheExactHeader) {
    TempDir dir;
    const std::vector<std::int16_t> s = {0, 1, -1, 32767, -32768};
    auto p = dir / "w.wav";
    ASSERT_TRUE(wav::write_wav_i16(p, s, 16000));
    const std::string bytes = testing_support::read_file(p);
    // Zero, both signs and both extremes must come out byte for byte as the in-memory image: 44
    // header bytes plus 5 * 2 of data.
    EXPECT_EQ(bytes, pcm16(s));
    EXPECT_EQ(bytes.size(), 44u + 2 * s.size());
    auto back = wav::read_wav_i16(p);
    EXPECT_EQ(back->samples, s);
    EXPECT_EQ(back->sample_rate, 16000u);
    // Only the target is left in the folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// The message must carry the path the caller asked for, not that of the temporary file.
TEST(WavWrite, MissingFolderFailsNamingTheTarget) {
    TempDir dir;
    auto p = dir / "no" / "w.wav";
    auto got = wav::write_wav_i16(p, {1}, 16000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "wav " + p.string() + ": No such file or directory (os error 2)");
}

TEST(WavWrite, FailureLeavesAnExistingFileUntouched) {
    TempDir dir;
    auto p = dir / "w.wav";
    ASSERT_TRUE(wav::write_wav_i16(p, {5, 6}, 16000));
    // A sample rate of 0 makes the write fail, and the earlier contents must still be readable
    // afterwards.
    EXPECT_FALSE(wav::write_wav_i16(p, {1}, 0));
    EXPECT_EQ(wav::read_wav_i16(p)->samples, (std::vector<std::int16_t>{5, 6}));
}

TEST(WavWrite, StreamedPiecesBecomeOneFileOnlyAtFinish) {
    TempDir dir;
    const auto p = dir / "s.wav";
    std::vector<std::int16_t> all(100000);
    // The product wraps into 16 bits, and because 37 is odd the pattern repeats only after 65536
    // samples. A lost or swapped piece would therefore show in the comparison.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>(i * 37);
    {
        // The inner scope ends the writer's life without finish, so the folder check that follows
        // sees what its destructor left.
        auto dropped = wav::WavStreamWriter::create(p, 16000);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->append(all));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a writer dropped before finish leaves nothing";

    auto w = wav::WavStreamWriter::create(p, 8000);
    ASSERT_TRUE(w);
    const std::span<const std::int16_t> span(all);
    // Pieces of 40000, 40000 and 20000 samples; the min keeps the last one inside the span.
    for (std::size_t at = 0; at < all.size(); at += 40000) ASSERT_TRUE(w->append(span.subspan(at, std::min<std::size_t>(40000, all.size() - at))));
    EXPECT_FALSE(std::filesystem::exists(p));
    ASSERT_TRUE(w->finish());
    // The sample count stays available after the writer has finished.
    EXPECT_EQ(w->samples(), all.size());
    auto back = wav::read_wav_i16(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 8000u);
    EXPECT_EQ(back->samples, all);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
