// Frame delivery: what reaches the chunk file, the counters and the tap, frame by frame.
#include "audio_engine/frame_delivery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "audio_engine/capture_control.hpp"
#include "audio_engine/wav_info.hpp"
#include "support/audio_fixtures.hpp"
#include "testing/small_disk.hpp"
#include "testing/temp_dir.hpp"

namespace audio_engine {
namespace {

constexpr std::uint64_t kT0 = 10'000'000'000;  // a host time well away from 0
constexpr std::uint64_t kFrameNs = 20'000'000;

// 16 kHz mono in: each pushed 320-value packet comes out as exactly one frame.
std::vector<float> packet(float value) { return std::vector<float>(kFrameSamples, value); }

class FrameDeliveryTest : public ::testing::Test {
protected:
    FrameDeliveryTest() : slots(std::make_shared<CaptureSlots>(std::make_shared<ChunkCounters>())) {
        generation = slots->fence();
    }

    // Opens chunk `index` as the current chunk, its file starting at host time `start`.
    void open_chunk(std::uint32_t index, std::uint64_t start = kT0) {
        auto writer = WavFrameWriter::create(dir / fmt::format("{}.wav", index), 16000, [start] { return start; });
        ASSERT_TRUE(writer);
        std::lock_guard lock(slots->writer.mutex);
        slots->writer.writer = std::move(*writer);
        slots->writer.chunk = index;
    }

    TapReceiver attach_tap() {
        auto [tx, rx] = channel<TapFrame>();
        std::lock_guard lock(slots->tap.mutex);
        slots->tap.tap = std::move(tx);
        return std::move(rx);
    }

    FrameSink sink() { return FrameSink(16000, 1, slots, generation); }

    testing_support::TempDir dir;
    std::shared_ptr<CaptureSlots> slots;
    std::uint64_t generation = 0;
};

TEST_F(FrameDeliveryTest, ZeroRunsCarryAcrossFrames) {
    open_chunk(1);
    auto s = sink();
    auto tail = packet(0.5f);
    std::fill(tail.end() - 100, tail.end(), 0.0f);  // a frame ending in 100 zeros
    s.push_packet(tail, kT0);
    s.push_packet(packet(0.0f), 0);
    auto c = slots->counters->load();
    EXPECT_EQ(c.samples, 640u);
    EXPECT_EQ(c.zero_samples, 420u);
    EXPECT_EQ(c.current_zero_run, 420u);
    EXPECT_EQ(c.longest_zero_run, 420u);
    s.push_packet(packet(0.5f), 0);  // a sound ends the run but not the longest one
    c = slots->counters->load();
    EXPECT_EQ(c.current_zero_run, 0u);
    EXPECT_EQ(c.longest_zero_run, 420u);
}

TEST_F(FrameDeliveryTest, TheFirstStampArrivesLaterAndThenAdvancesTwentyMillisecondsPerFrame) {
    open_chunk(1);
    auto tap = attach_tap();
    auto s = sink();
    s.push_packet(packet(0.5f), 0);
    EXPECT_EQ(slots->counters->load().first_host_ns, 0u);
    s.push_packet(packet(0.5f), kT0 + 3 * kFrameNs);
    s.push_packet(packet(0.5f), kT0 + 99 * kFrameNs);  // later stamps do not move the sink's clock
    EXPECT_EQ(slots->counters->load().first_host_ns, kT0 + 3 * kFrameNs);
    std::vector<std::uint64_t> stamps;
    while (auto f = tap.try_recv()) stamps.push_back(f->host_ns);
    EXPECT_EQ(stamps, (std::vector<std::uint64_t>{0, kT0 + 3 * kFrameNs, kT0 + 4 * kFrameNs}));
}

TEST_F(FrameDeliveryTest, TheTapPositionMovesOnlyForTappedFrames) {
    auto s = sink();
    s.push_packet(packet(0.5f), 0);  // no tap: dropped, position stays
    EXPECT_EQ(slots->tap.stream_position.load(), 0u);
    {
        auto tap = attach_tap();
        s.push_packet(packet(0.5f), 0);
        s.push_packet(packet(0.5f), 0);
        auto first = tap.try_recv();
        auto second = tap.try_recv();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->stream_pos, 0u);
        EXPECT_EQ(second->stream_pos, 320u);
        EXPECT_FALSE(first->recorded);  // no chunk is current
    }
    s.push_packet(packet(0.5f), 0);  // receiver gone: dropped, position stays
    auto tap = attach_tap();
    s.push_packet(packet(0.5f), 0);
    auto next = tap.try_recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->stream_pos, 640u);
}

TEST_F(FrameDeliveryTest, AWriterThatRefusesFramesCountsNothingWhileTheTapGetsEveryFrame) {
    open_chunk(1);
    {
        std::lock_guard lock(slots->writer.mutex);
        ASSERT_TRUE(slots->writer.writer->finalize());  // a closed writer refuses every frame
    }
    testing_support::LogCapture log;
    auto tap = attach_tap();
    auto s = sink();
    for (int i = 0; i < 3; ++i) s.push_packet(packet(0.5f), 0);
    EXPECT_EQ(slots->counters->load().samples, 0u);
    int tapped = 0;
    while (auto f = tap.try_recv()) {
        EXPECT_FALSE(f->recorded);
        ++tapped;
    }
    EXPECT_EQ(tapped, 3);
    EXPECT_EQ(log.count_prefix("WARN audio_engine::wasapi frame write failed: invalid frame: writer closed"), 3u);
}

TEST_F(FrameDeliveryTest, TheChunkOffsetIsTheFramesPlaceInTheFileIncludingPadding) {
    open_chunk(7);
    auto tap = attach_tap();
    auto s = sink();
    s.push_packet(packet(0.5f), kT0 + 500'000'000);  // first frame 0.5 s after the file opened
    auto f = tap.try_recv();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->recorded);
    EXPECT_EQ(f->chunk_index, 7u);
    EXPECT_EQ(f->chunk_offset, 8000u);
}

TEST_F(FrameDeliveryTest, AFencedStreamDeliversNothing) {
    open_chunk(1);
    auto tap = attach_tap();
    auto old = sink();
    slots->fence();  // a newer stream owns the slots now
    old.push_packet(packet(0.5f), kT0);
    EXPECT_EQ(slots->counters->load().samples, 0u);
    EXPECT_FALSE(tap.try_recv());
    std::lock_guard lock(slots->writer.mutex);
    EXPECT_EQ(slots->writer.writer->samples_written(), 0u);
}

TEST_F(FrameDeliveryTest, ARotationTakesEffectAtTheFrameCapturedAtItsMoment) {
    open_chunk(1);
    auto tap = attach_tap();
    auto s = sink();
    s.push_packet(packet(0.5f), kT0);
    // Chunk 2 starts three frames on; the rotation is issued before the frames before it have come through.
    rotate_chunk_writer(*slots, dir / "2.wav", 16000, 2);
    {
        std::lock_guard lock(slots->writer.mutex);
        slots->writer.next->start_ns = kT0 + 3 * kFrameNs;
    }
    for (int i = 0; i < 4; ++i) s.push_packet(packet(0.5f), 0);
    std::vector<std::pair<bool, std::uint32_t>> placed;
    while (auto f = tap.try_recv()) placed.emplace_back(f->recorded, f->chunk_index);
    const std::vector<std::pair<bool, std::uint32_t>> expected{{true, 1}, {true, 1}, {true, 1}, {true, 2}, {true, 2}};
    EXPECT_EQ(placed, expected);
    // The old chunk's tail counts for it, as written into its file; the counters hold the new chunk only.
    EXPECT_EQ(slots->counters->ended_values(1, std::chrono::milliseconds(0)).samples, 960u);
    EXPECT_EQ(slots->counters->load().samples, 640u);
    capture_stop(*slots);
    auto one = read_wav_info(dir / "1.wav");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->frames(), 960u);
    EXPECT_EQ(slots->counters->ended_values(2, std::chrono::milliseconds(0)).samples, 640u);
}

// Rotations racing the capture thread: every frame reported as recorded is in the file and place that its
// tap message names, and each chunk counts exactly the frames that carry its index.
TEST_F(FrameDeliveryTest, RotationsNeverSplitAFrameFromItsCount) {
    auto tap = attach_tap();
    std::atomic<bool> done{false};
    std::thread capture([&] {
        auto s = sink();
        std::vector<float> p(kFrameSamples);
        for (int k = 1; !done.load(); ++k) {
            std::fill(p.begin(), p.end(), static_cast<float>(k % 30000 + 1) / 32767.0f);
            s.push_packet(p, 0);  // unstamped: each rotation takes effect at the next frame
        }
    });
    std::map<std::uint32_t, std::uint64_t> counted;
    for (std::uint32_t i = 1; i <= 40; ++i) {
        rotate_chunk_writer(*slots, dir / fmt::format("{}.wav", i), 16000, i);
        // Until the capture has moved to the new chunk (bounded), so that a busy machine still gives each
        // chunk its frames; then a little more.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            std::lock_guard lock(slots->writer.mutex);
            if (!slots->writer.next) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The recorder's view: read the counters under the same lock a rotation takes.
        std::lock_guard lock(slots->writer.mutex);
        if (!slots->writer.next && slots->writer.chunk) counted[*slots->writer.chunk] = slots->counters->samples.load();
    }
    done = true;
    capture.join();
    capture_stop(*slots);

    std::map<std::uint32_t, std::vector<std::int16_t>> files;
    std::map<std::uint32_t, std::uint64_t> tagged;
    while (auto f = tap.try_recv()) {
        if (!f->recorded) continue;
        tagged[f->chunk_index] += kFrameSamples;
        auto& file = files[f->chunk_index];
        if (file.empty()) {
            auto info = read_wav_info(dir / fmt::format("{}.wav", f->chunk_index));
            ASSERT_TRUE(info);
            std::ifstream in(dir / fmt::format("{}.wav", f->chunk_index), std::ios::binary);
            in.seekg(static_cast<std::streamoff>(info->data_offset));
            file.resize(info->data_bytes / 2);
            in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(info->data_bytes));
        }
        ASSERT_LE(f->chunk_offset + kFrameSamples, file.size());
        ASSERT_EQ(file[f->chunk_offset], f->samples[0]) << "chunk " << f->chunk_index;
    }
    for (const auto& [index, samples] : counted) EXPECT_LE(samples, tagged[index]) << index;
    EXPECT_GT(tagged.size(), 10u);
}


// A chunk file on a full disk: the writes fail with no space, and the counters say so for the recorder,
// which then ends the recording. The disk is a small tmpfs of a child's own mount namespace.
TEST_F(FrameDeliveryTest, WritesOnAFullDiskMarkTheCountersFull) {
    const std::filesystem::path disk = dir.path() / "disk";
    std::filesystem::create_directory(disk);
    const auto status = testing_support::on_small_disk(disk, "16k", [&] {
        auto writer = WavFrameWriter::create(disk / "1.wav", 16000, [] { return kT0; });
        if (!writer) return 2;
        {
            std::lock_guard lock(slots->writer.mutex);
            slots->writer.writer = std::move(*writer);
            slots->writer.chunk = 1;
        }
        auto s = sink();
        for (int i = 0; i < 200 && !slots->counters->disk_full.load(); ++i) s.push_packet(packet(0.5f), kT0 + i * kFrameNs);
        return slots->counters->disk_full.load() ? 0 : 3;
    });
    if (!status) GTEST_SKIP() << "no mount namespace of its own here (needs root)";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(slots->counters->disk_full.load());  // the parent's own writes met no full disk
}

}  // namespace
}  // namespace audio_engine
