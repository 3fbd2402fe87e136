/*
 * Checks which connection is given up when one has to make room. Each row lists connections by
 * stage and time, and giving_way picks the one with the lowest eviction_rank, as the rows expect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eviction.hpp"

namespace {

using namespace std::chrono_literals;
using http_front::Holding;
using Stage = Holding::Stage;

// Which of CONNS gives way at NOW: its index, or -1 when none may.
int giving_way(const std::vector<Holding>& conns, http_front::Clock::time_point now) {
    int chosen = -1;
    std::optional<http_front::EvictionRank> best;
    for (int i = 0; i < static_cast<int>(conns.size()); ++i) {
        const auto rank = http_front::eviction_rank(conns[static_cast<std::size_t>(i)], now);
        // A connection without a rank cannot be chosen. The strict comparison leaves a tie with
        // the earlier index.
        if (rank && (!best || *rank < *best)) {
            best = rank;
            chosen = i;
        }
    }
    return chosen;
}

TEST(Eviction, TheConnectionHoldingLeastForLongestGivesWay) {
    // One hour past the clock's epoch, so that the oldest entry, now - 1h, falls on the epoch and
    // not before it.
    const auto now = http_front::Clock::time_point{} + 1h;
    struct Row {
        std::string what;
        std::vector<Holding> conns;
        int gives_way;
    };
    // Together the rows fix the order: draining, partial head, idle, body, with serving left out
    // altogether. An unread connection is spared at 99ms and may go at 100ms; from then on it
    // competes with the idle ones, so unread for 2s goes before idle for 1s.
    const Row rows[] = {
        {"a drained connection before a partial head", {{Stage::Head, now - 9s}, {Stage::Draining, now - 1ms}}, 1},
        {"the head held longest, however recently it was heard",
         {{Stage::Head, now - 2s}, {Stage::Head, now - 8s}, {Stage::Head, now - 5s}}, 1},
        {"a partial head before an idle kept-alive connection", {{Stage::Idle, now - 4s}, {Stage::Head, now - 1s}}, 1},
        {"a just-accepted connection not read yet stays beside slow heads", {{Stage::Unread, now}, {Stage::Head, now - 1ms}}, 1},
        {"the idle one quiet longest", {{Stage::Idle, now - 1s}, {Stage::Idle, now - 3s}}, 1},
        {"one silent past the grace ranks as idle since its accept", {{Stage::Idle, now - 1s}, {Stage::Unread, now - 2s}}, 1},
        {"an idle connection before a body under way", {{Stage::Body, now - 4s}, {Stage::Idle, now - 1s}}, 1},
        {"the body quiet longest", {{Stage::Body, now - 1s}, {Stage::Body, now - 2s}}, 1},
        {"a served connection never", {{Stage::Serving, now - 1h}, {Stage::Body, now}}, 1},
        {"nothing while every connection is served", {{Stage::Serving, now - 1h}, {Stage::Serving, now}}, -1},
        {"nothing while the rest are unread within the grace", {{Stage::Unread, now - 99ms}, {Stage::Serving, now - 1h}}, -1},
        {"an unread connection gives way once the grace has passed", {{Stage::Unread, now - 100ms}, {Stage::Serving, now - 1h}}, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(giving_way(row.conns, now), row.gives_way) << row.what;
}

}  // namespace
