#pragma once
// Blocking jobs for coroutines that only know their executor: a runtime registers its blocking-thread
// spawner with its context, and `run_blocking_job` reaches it from any coroutine running there.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "live_asr/channel.hpp"

namespace live_asr {

// Why a job gave no result: it ended with an unhandled error, or it never ran (the runtime was stopping).
inline constexpr const char* kJobCancelled = "task was cancelled";

class BlockingService final : public asio::execution_context::service {
public:
    using Spawner = std::function<bool(std::function<void()>&)>;  // false: refused, the job is dropped
    static inline asio::execution_context::id id;

    explicit BlockingService(asio::execution_context& context) : service(context) {}
    void set(Spawner spawner) {
        std::lock_guard lock(mutex_);
        spawner_ = std::move(spawner);
    }
    // Refuses every later job; a runtime calls it before its threads go.
    void clear() { set(nullptr); }
    bool spawn(std::function<void()> job);
    void set_stopping(std::shared_ptr<const std::atomic<bool>> stopping) {
        std::lock_guard lock(mutex_);
        stopping_ = std::move(stopping);
    }
    std::shared_ptr<const std::atomic<bool>> stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    void shutdown() override { clear(); }
    std::mutex mutex_;
    Spawner spawner_;
    std::shared_ptr<const std::atomic<bool>> stopping_;
};

// The spawner of the context's runtime and the flag that stops its decodes, installed once by the runtime.
void install_blocking_spawner(asio::execution_context& context, BlockingService::Spawner spawner,
                              std::shared_ptr<const std::atomic<bool>> stopping);
// The flag raised once the runtime of `executor` shuts down or stops its decodes, for a long blocking job
// to give up at its next step (a flag that is never raised outside a runtime of ours).
std::shared_ptr<const std::atomic<bool>> stopping_of(const asio::any_io_executor& executor);
// Runs `job` on a blocking thread of the caller's runtime (a thread of its own outside one).
bool spawn_blocking_on(const asio::any_io_executor& executor, std::function<void()> job);

template <typename R>
using JobResult = std::expected<R, std::string>;

// Runs `job` on a blocking thread and resumes on the caller's executor with its result, or with the
// failure's description when it threw or never ran. Cancelling the await leaves a started job running.
template <typename R>
asio::awaitable<JobResult<R>> run_blocking_job(std::function<R()> job) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Optional: a channel's values must have an empty state.
    auto [tx, rx] = make_channel<std::optional<JobResult<R>>>(executor, 1);
    spawn_blocking_on(executor, [job = std::move(job), tx = std::move(tx)]() mutable {
        JobResult<R> result = std::unexpected(std::string(kJobCancelled));
        try {
            result = job();
        } catch (const std::exception& e) {
            result = std::unexpected(std::string("task panicked: ") + e.what());
        } catch (...) {
            result = std::unexpected(std::string("task panicked"));
        }
        job = nullptr;  // what the job holds is released before the caller resumes
        tx.try_send(std::optional<JobResult<R>>(std::move(result)));
    });
    auto op = rx.receive();
    std::optional<std::optional<JobResult<R>>> got = co_await std::move(op);
    if (!got || !*got) co_return std::unexpected(std::string(kJobCancelled));
    co_return std::move(**got);
}

}  // namespace live_asr
