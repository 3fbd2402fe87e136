/*
 * Drives channels and one engine on an io_context that each test pumps by hand from its own
 * thread. Coroutines spawned on it advance only inside poll() or run(), so the counters and flags
 * they set through reference captures need no lock and can be checked between polls. Channel ends
 * are copied or moved into the coroutine closures, because the tests turn on the moment at which
 * the last holder of an end lets go.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "live_asr/engine.hpp"

namespace {

using live_asr::LiveEvent;

LiveEvent error_event(int n) { return LiveEvent{LiveEvent::Error{std::to_string(n)}}; }

TEST(LiveChannel, FullChannelMakesTheNextSendWaitUntilOneIsTaken) {
    asio::io_context ctx;
    auto [tx, rx] = live_asr::make_channel<LiveEvent>(ctx.get_executor(), live_asr::kEventCapacity);
    int sent = 0;
    asio::co_spawn(
        ctx,
        [&, tx = tx]() -> asio::awaitable<void> {
            // One send more than the channel holds: sends 0 to 127 complete, and send 128 suspends
            // inside co_await, so `sent` stops at 128.
            for (int i = 0; i < 129; ++i) {
                if (co_await tx.send(error_event(i))) ++sent;
            }
        },
        asio::detached);
    ctx.poll();
    EXPECT_EQ(sent, 128);
    // A second poll shows that the parked send does not complete by itself; only the take below
    // frees a slot.
    ctx.poll();
    EXPECT_EQ(sent, 128);
    auto first = rx.try_take();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<LiveEvent::Error>(first->value).message, "0");
    ctx.poll();
    EXPECT_EQ(sent, 129);
}

TEST(LiveChannel, ReceiverDrainsEverythingQueuedBeforeTheLastSenderLeft) {
    asio::io_context ctx;
    auto [tx, rx] = live_asr::make_channel<int>(ctx.get_executor(), 4);
    std::vector<int> got;
    bool ended = false;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            while (auto v = co_await rx.receive()) got.push_back(*v);
            ended = true;
        },
        asio::detached);
    {
        // The receiver has not run yet, so all three values are queued first. The channel stays
        // open until both `tx` is reset and `second` dies at the closing brace.
        auto second = tx;
        EXPECT_TRUE(tx.try_send(1));
        EXPECT_TRUE(second.try_send(2));
        EXPECT_TRUE(second.try_send(3));
        tx.reset();
    }
    ctx.run();
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(LiveChannel, WaitingReceiverEndsWhenTheLastSenderLeaves) {
    asio::io_context ctx;
    auto [tx, rx] = live_asr::make_channel<int>(ctx.get_executor(), live_asr::kUnbounded);
    bool ended = false;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            EXPECT_FALSE(co_await rx.receive());
            ended = true;
        },
        asio::detached);
    // Brings the receiver to its suspension on the empty channel, so that the reset below has to
    // wake a waiting coroutine.
    ctx.poll();
    EXPECT_FALSE(ended);
    tx.reset();
    ctx.run();
    EXPECT_TRUE(ended);
}

TEST(LiveChannel, SendsFailOnceTheReceiverIsGone) {
    asio::io_context ctx;
    auto [tx, rx] = live_asr::make_channel<int>(ctx.get_executor(), 1);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.try_send(1));
    // Starts as true, so only a send that really completed with false passes the check.
    bool result = true;
    asio::co_spawn(ctx, [&, tx = tx]() -> asio::awaitable<void> { result = co_await tx.send(2); }, asio::detached);
    ctx.run();
    EXPECT_FALSE(result);
}

TEST(SpeechAnalyzerEngine, FailsAtFirstPollAndDropsItsSender) {
    asio::io_context ctx;
    auto engine = std::make_shared<live_asr::SpeechAnalyzerEngine>();
    EXPECT_EQ(engine->id(), "speechanalyzer");
    EXPECT_EQ(engine->model(), "Apple SpeechAnalyzer");
    auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(ctx.get_executor(), live_asr::kUnbounded);
    auto [event_tx, event_rx] = live_asr::make_channel<LiveEvent>(ctx.get_executor(), live_asr::kEventCapacity);
    std::optional<live_asr::RunResult> result;
    bool events_ended = false;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(audio_rx), tx = std::move(event_tx)]() mutable -> asio::awaitable<void> {
            // Both ends move into the run, which leaves the test without a sender that could keep
            // the event channel open.
            auto run = engine->run(16000, std::move(rx), std::move(tx));
            result = co_await std::move(run);
        },
        asio::detached);
    asio::co_spawn(
        ctx,
        [&, rx = std::move(event_rx)]() mutable -> asio::awaitable<void> {
            // An event would make this false; only the end of the channel, with nothing sent,
            // makes it true.
            events_ended = !(co_await rx.receive());
        },
        asio::detached);
    ctx.run();
    ASSERT_TRUE(result);
    // The outer optional says that the run finished, the inner expected says that it failed.
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "SpeechAnalyzer is macOS-only");
    EXPECT_TRUE(events_ended);
    EXPECT_FALSE(audio_tx.try_send({1, 2}));  // the run dropped its audio receiver
}

}  // namespace
