/*
 * Checks the ring that holds samples by absolute position on a timeline. Each table row builds a
 * new ring, pushes its frames in order, does at most one read, and then compares the ring's start
 * and held samples. A row therefore shows both what a read returns and what it removes.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

#include "recording/live/timeline_ring.hpp"

namespace {

using recording::live_pipeline::TimelineRing;

// Counts upward, so a sample's value shows where it came from: run(4, 2) is {4, 5}.
std::vector<std::int16_t> run(std::int16_t from, std::size_t n) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

struct Push {
    std::uint64_t pos;
    std::vector<std::int16_t> samples;
};

struct Read {
    std::uint64_t p;
    std::size_t n;
    bool ok;
    std::vector<std::int16_t> out;  // the buffer afterwards; it starts as all 9
};

// start and held describe the ring after the read, or after the pushes when there is none.
struct Case {
    const char* name;
    std::uint64_t max_len;
    std::vector<Push> pushes;
    std::optional<Read> read;  // after the pushes
    std::uint64_t start;       // the ring at the end
    std::vector<std::int16_t> held;
};

TEST(TimelineRing, PushAndReadRules) {
    // In the row with a gap of exactly max_len, the ring ends at 1 and the frame lands at 5:
    // positions 1 to 4 become zeros, then the six samples are cut to the last four, so start is 2.
    // One position further and the old content is discarded. A read past the end moves start only
    // to the old end, 16, not to 18.
    const std::vector<Case> cases = {
        // push
        {"first frame sets the start", 100, {{40, run(1, 4)}}, {}, 40, run(1, 4)},
        {"contiguous frame appended", 100, {{0, run(1, 3)}, {3, run(4, 2)}}, {}, 0, run(1, 5)},
        {"gap filled with zeros", 100, {{0, {1, 2}}, {4, {5}}}, {}, 0, {1, 2, 0, 0, 5}},
        {"gap of exactly max_len still filled", 4, {{0, {1}}, {5, {9}}}, {}, 2, {0, 0, 0, 9}},
        {"gap beyond max_len restarts", 4, {{0, {1}}, {6, {9, 8}}}, {}, 6, {9, 8}},
        {"partial overlap keeps the new tail", 100, {{0, {1, 2, 3}}, {2, {7, 4, 5}}}, {}, 0, {1, 2, 3, 4, 5}},
        {"overlap as long as the frame skipped", 100, {{0, {1, 2, 3}}, {1, {7, 7}}, {3, {4}}}, {}, 0, {1, 2, 3, 4}},
        {"oldest dropped beyond max_len", 3, {{10, {1, 2}}, {12, {3, 4}}}, {}, 11, {2, 3, 4}},
        // read, on 1..6 at positions 10..15
        {"read inside drops up to its end", 100, {{10, run(1, 6)}}, Read{11, 3, true, {2, 3, 4}}, 14, {5, 6}},
        {"read from before the start is zero-padded", 100, {{10, run(1, 6)}}, Read{8, 4, true, {0, 0, 1, 2}}, 12, {3, 4, 5, 6}},
        {"read wholly before the start is silence and drops nothing", 100, {{10, run(1, 6)}}, Read{2, 3, true, {0, 0, 0}}, 10, run(1, 6)},
        {"read past the end is zero-padded and empties the ring", 100, {{10, run(1, 6)}}, Read{14, 4, true, {5, 6, 0, 0}}, 16, {}},
        {"read at the end refused", 100, {{10, run(1, 6)}}, Read{16, 2, false, {9, 9}}, 10, run(1, 6)},
        {"read beyond the end refused", 100, {{10, run(1, 6)}}, Read{40, 2, false, {9, 9}}, 10, run(1, 6)},
        {"read of an empty ring refused", 100, {}, Read{0, 2, false, {9, 9}}, 0, {}},
    };
    for (const auto& c : cases) {
        TimelineRing ring(c.max_len);
        for (const auto& p : c.pushes) ring.push_frame(p.pos, p.samples);
        if (c.read) {
            // Filling with 9 tells padding zeros from untouched memory: a refused read must leave
            // every 9 in place.
            std::vector<std::int16_t> out(c.read->n, 9);
            EXPECT_EQ(ring.read_at(c.read->p, out), c.read->ok) << c.name;
            EXPECT_EQ(out, c.read->out) << c.name;
        }
        EXPECT_EQ(ring.start(), c.start) << c.name;
        EXPECT_EQ(std::vector<std::int16_t>(ring.samples().begin(), ring.samples().end()), c.held) << c.name;
    }
}

}  // namespace
