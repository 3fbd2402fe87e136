/*
 * Pins when a channel closes for each side, and how a blocked or timed receive ends. Ends are
 * dropped by moving them into a local that dies at once.
 */
#include "audio_engine/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace audio_engine {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesForTheReceiverOnlyWhenTheLastSenderIsGoneAndTheQueueIsDrained) {
    auto [tx, rx] = channel<int>();
    auto copy = tx;
    tx.send(1);
    { auto gone = std::move(tx); }
    // A sender copy remains here; after it goes, the queued 1 still keeps the channel open until
    // it is received.
    EXPECT_FALSE(rx.is_closed());
    { auto gone = std::move(copy); }
    EXPECT_FALSE(rx.is_closed());
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, ABlockedReceiverWakesWhenTheLastSenderLeaves) {
    auto [tx, rx] = channel<int>();
    std::thread t([sender = std::move(tx)]() mutable {
        // Gives the main thread time to block in recv first, so that the drop has to wake it.
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(sender);
    });
    EXPECT_EQ(rx.recv(), std::nullopt);
    t.join();
}

TEST(Channel, RecvForTimesOut) {
    auto [tx, rx] = channel<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace audio_engine
