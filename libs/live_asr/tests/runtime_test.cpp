/*
 * Checks a runtime that works on threads of its own, so results come back through a promise and
 * waits carry a time limit. Shutdown is judged by its return value and by counting the threads
 * that bear the runtime's name, once with work it can cancel and once with a job it cannot
 * interrupt.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include <future>

#include "live_asr/runtime.hpp"
#include "testing/thread_names.hpp"

namespace {

using testing_support::threads_named;

TEST(LiveRuntime, BlockingJobsResumeTheCallerAndNoThreadOutlivesShutdown) {
    std::promise<int> answered;
    {
        live_asr::LiveRuntime runtime;
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto job = runtime.run_blocking<int>([] { return 41; });
                // The job yields 41 and the coroutine adds 1, so 42 proves that the caller resumed
                // with the job's value.
                const int value = co_await std::move(job);
                answered.set_value(value + 1);
            },
            asio::detached);
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(future.get(), 42);
        EXPECT_GE(threads_named("tamsu-live-pipe"), 3);
        // A task parked on a long timer is cancelled by the shutdown.
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                asio::steady_timer timer(runtime.executor(), std::chrono::hours(1));
                co_await timer.async_wait(asio::use_awaitable);
            },
            asio::detached);
        // The bound is far below the timer's hour, so true cannot come from the timer running out.
        EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(60)));
    }
    EXPECT_EQ(testing_support::threads_named_after_exit("tamsu-live-pipe"), 0);
}

TEST(LiveRuntime, StuckBlockingJobCannotHoldShutdownBeyondItsBound) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    live_asr::LiveRuntime runtime;
    // The job holds its own copy of the shared future and blocks until set_value() below, well
    // past the 200 ms bound.
    runtime.spawn_blocking([released] { released.wait(); });
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(200)));
    release->set_value();
    // The left-over thread ends on its own once released.
    EXPECT_EQ(testing_support::threads_named_after_exit("tamsu-live-pipe", std::chrono::seconds(60)), 0);
}

}  // namespace
