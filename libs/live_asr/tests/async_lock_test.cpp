// Blocking jobs reached from a coroutine's executor, the one-permit lock and the once-filled cell.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <stdexcept>

#include "live_asr/async_lock.hpp"
#include "live_asr/blocking.hpp"
#include "live_asr/runtime.hpp"

namespace {

// Spawns the coroutine on the runtime and blocks the test thread for its result; get() rethrows
// whatever escaped the coroutine. The timeout uses EXPECT because ASSERT needs a function
// returning void.
template <typename T>
T await_on(live_asr::LiveRuntime& runtime, asio::awaitable<T> work) {
    auto f = asio::co_spawn(runtime.executor(), std::move(work), asio::use_future);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
}

asio::awaitable<live_asr::JobResult<int>> job(std::function<int()> f) {
    auto running = live_asr::run_blocking_job<int>(std::move(f));
    live_asr::JobResult<int> r = co_await std::move(running);
    co_return r;
}

TEST(BlockingJobs, ResultOrTheFailureDescription) {
    // One worker is enough: the job gets a thread of its own and the waiting coroutine holds none.
    live_asr::LiveRuntime runtime(1);
    EXPECT_EQ(await_on(runtime, job([] { return 7; })), 7);
    // The exception is caught on the blocking thread and comes back as an error value, so await_on
    // does not throw here.
    const auto failed = await_on(runtime, job([]() -> int { throw std::runtime_error("bad weights"); }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "task panicked: bad weights");
}

// Three coroutines take the permit in turn; a guard released on a blocking thread hands it on.
TEST(AsyncMutex, OneHolderAtATimeAndReleasableFromABlockingThread) {
    live_asr::LiveRuntime runtime(2);
    live_asr::AsyncMutex mutex;
    auto inside = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    // State comes in as parameters, which are copied into the coroutine frame; the mutex copies
    // share one permit.
    auto worker = [](live_asr::AsyncMutex mutex, std::shared_ptr<std::atomic<int>> inside,
                     std::shared_ptr<std::atomic<int>> most) -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            auto locking = mutex.lock();
            // A Guard can only be moved, but std::function needs a copyable callable, hence the
            // shared_ptr.
            auto guard = std::make_shared<live_asr::AsyncMutex::Guard>(co_await std::move(locking));
            const int now = ++*inside;
            int seen = most->load();
            // Raises the peak to now. A failed exchange reloads seen: with now 2 and seen 1, if
            // another thread stores 3 first, seen becomes 3 and the loop ends.
            while (now > seen && !most->compare_exchange_weak(seen, now)) {
            }
            auto held = live_asr::run_blocking_job<int>([guard, inside] {
                // Counted out before the release; the other way round, the next holder could enter
                // and read 2.
                --*inside;
                guard->release();
                return 0;
            });
            co_await std::move(held);
        }
    };
    std::vector<std::future<void>> done;
    for (int k = 0; k < 3; ++k) done.push_back(asio::co_spawn(runtime.executor(), worker(mutex, inside, most), asio::use_future));
    for (auto& f : done) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        f.get();
    }
    // All 60 turns, 3 coroutines of 20 each, must have seen a count of 1.
    EXPECT_EQ(most->load(), 1);
}

TEST(AsyncOnceCell, OneInitialiserAFailureLeavesItEmpty) {
    live_asr::LiveRuntime runtime(2);
    live_asr::AsyncOnceCell<int> cell;
    auto calls = std::make_shared<std::atomic<int>>(0);
    using Made = std::expected<live_asr::AsyncOnceCell<int>::Value, std::string>;
    // Copies of the cell share one state, so each call works on the same value.
    auto get = [](live_asr::AsyncOnceCell<int> cell, std::shared_ptr<std::atomic<int>> calls, bool fail) -> asio::awaitable<Made> {
        auto getting = cell.get_or_try_init<std::string>([calls, fail]() -> asio::awaitable<Made> {
            ++*calls;
            if (fail) co_return std::unexpected(std::string("no model"));
            co_return std::make_shared<const int>(5);
        });
        Made v = co_await std::move(getting);
        co_return v;
    };
    // The failure raises calls to 1 and stores nothing, so a later call runs its initialiser
    // again.
    EXPECT_FALSE(await_on(runtime, get(cell, calls, true)));
    EXPECT_EQ(cell.get(), nullptr);
    // Whichever call takes the lock first makes the value; the other finds it on one of its two
    // looks and skips its initialiser.
    auto a = asio::co_spawn(runtime.executor(), get(cell, calls, false), asio::use_future);
    auto b = asio::co_spawn(runtime.executor(), get(cell, calls, false), asio::use_future);
    // The first star unwraps the expected, the second the shared pointer.
    EXPECT_EQ(**a.get(), 5);
    EXPECT_EQ(**b.get(), 5);
    EXPECT_EQ(calls->load(), 2);  // the failed one and a single successful one
}

}  // namespace
