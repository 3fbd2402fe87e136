#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "recording/timeline_ring.hpp"

namespace {

using recording::live_pipeline::TimelineRing;

std::vector<std::int16_t> run(std::int16_t from, std::size_t n) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

struct Push {
    std::uint64_t pos;
    std::vector<std::int16_t> samples;
};

struct Case {
    const char* name;
    std::uint64_t max_len;
    std::vector<Push> pushes;
    std::uint64_t start;
    std::vector<std::int16_t> held;
};

TEST(TimelineRing, PushRules) {
    const std::vector<Case> cases = {
        {"first frame sets the start", 100, {{40, run(1, 4)}}, 40, run(1, 4)},
        {"contiguous frame appended", 100, {{0, run(1, 3)}, {3, run(4, 2)}}, 0, run(1, 5)},
        {"gap filled with zeros", 100, {{0, {1, 2}}, {4, {5}}}, 0, {1, 2, 0, 0, 5}},
        {"gap of exactly max_len still filled", 4, {{0, {1}}, {5, {9}}}, 2, {0, 0, 0, 9}},
        {"gap beyond max_len restarts", 4, {{0, {1}}, {6, {9, 8}}}, 6, {9, 8}},
        {"partial overlap keeps the new tail", 100, {{0, {1, 2, 3}}, {2, {7, 4, 5}}}, 0, {1, 2, 3, 4, 5}},
        {"whole overlap skipped", 100, {{0, {1, 2, 3}}, {1, {7, 7}}}, 0, {1, 2, 3}},
        {"overlap equal to the length skipped", 100, {{0, {1, 2, 3}}, {1, {7, 7}}, {3, {4}}}, 0, {1, 2, 3, 4}},
        {"oldest dropped beyond max_len", 3, {{10, {1, 2}}, {12, {3, 4}}}, 11, {2, 3, 4}},
    };
    for (const auto& c : cases) {
        TimelineRing ring(c.max_len);
        for (const auto& p : c.pushes) ring.push_frame(p.pos, p.samples);
        EXPECT_EQ(ring.start(), c.start) << c.name;
        EXPECT_EQ(std::vector<std::int16_t>(ring.samples().begin(), ring.samples().end()), c.held) << c.name;
    }
}

struct Read {
    const char* name;
    std::uint64_t p;
    std::size_t n;
    bool ok;
    std::vector<std::int16_t> out;  // the buffer after the call (starts as all 9)
    std::uint64_t start_after;
    std::size_t held_after;
};

TEST(TimelineRing, ReadRules) {
    // The ring holds 1..6 at positions 10..15.
    const std::vector<Read> cases = {
        {"inside", 11, 3, true, {2, 3, 4}, 14, 2},
        {"starting before the start", 8, 4, true, {0, 0, 1, 2}, 12, 4},
        {"wholly before the start gives silence, drops nothing", 2, 3, true, {0, 0, 0}, 10, 6},
        {"running past the end", 14, 4, true, {5, 6, 0, 0}, 16, 0},
        {"at the end refused", 16, 2, false, {9, 9}, 10, 6},
        {"beyond the end refused", 40, 2, false, {9, 9}, 10, 6},
    };
    for (const auto& c : cases) {
        TimelineRing ring(100);
        ring.push_frame(10, run(1, 6));
        std::vector<std::int16_t> out(c.n, 9);
        EXPECT_EQ(ring.read_at(c.p, out), c.ok) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(ring.start(), c.start_after) << c.name;
        EXPECT_EQ(ring.size(), c.held_after) << c.name;
    }
    TimelineRing empty(100);
    std::vector<std::int16_t> out(2, 9);
    EXPECT_FALSE(empty.read_at(0, out));
    EXPECT_EQ(out, (std::vector<std::int16_t>{9, 9}));
}

}  // namespace
