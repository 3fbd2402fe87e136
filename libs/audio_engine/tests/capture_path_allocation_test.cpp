// The capture path (resample, write, guard) must not allocate once it is running: device callbacks
// arrive every 10 ms and an allocation there can stall on a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio_engine/gain_guard.hpp"
#include "audio_engine/resampler.hpp"
#include "audio_engine/wav_writer.hpp"
#include "support/audio_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions, backed by malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(CapturePath, SteadyStateDoesNotAllocate) {
    testing_support::TempDir dir;
    audio_test::ManualClock clock;
    auto writer = audio_engine::WavFrameWriter::create(dir / "mic.wav", 16000, clock.fn());
    ASSERT_TRUE(writer);
    audio_engine::FrameResampler resampler(48000, 2);
    audio_engine::ClipGainGuard guard(1.0f);
    std::vector<float> packet(480 * 2, 0.25f);  // 10 ms of 48 kHz stereo

    std::uint64_t frames = 0;
    auto run = [&](int packets) {
        for (int i = 0; i < packets; ++i) {
            for (const auto& f : resampler.push(packet)) {
                const std::uint64_t stamp = clock.now_ns + frames * 320 * audio_test::kNsPerSample;
                ASSERT_TRUE(writer->write_frame(f, stamp));
                guard.observe(f, frames * 20);
                ++frames;
            }
        }
    };
    run(50);  // warm up
    const std::uint64_t warm = frames;
    counting = true;
    run(500);  // 5 s
    counting = false;
    EXPECT_NEAR(static_cast<double>(frames - warm), 250.0, 2.0);
    EXPECT_EQ(allocations.load(), 0u);
}
