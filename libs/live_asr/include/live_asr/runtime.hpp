#pragma once
// The private runtime of a recording's live path: worker threads that run coroutines, and blocking
// threads for work that would hold a worker (inference, waits on thread channels). All carry one name.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live_asr/channel.hpp"

namespace live_asr {

inline constexpr const char* kLiveThreadName = "tamsu-live-pipeline";  // Linux keeps the first 15 characters

class LiveRuntime {
public:
    explicit LiveRuntime(int workers = 3);
    ~LiveRuntime();  // shuts down with a bound of 10 s
    LiveRuntime(const LiveRuntime&) = delete;
    LiveRuntime& operator=(const LiveRuntime&) = delete;

    asio::any_io_executor executor() { return state_->context.get_executor(); }
    // Set once shutdown has begun: blocking jobs that loop check it between their bounded waits.
    std::shared_ptr<const std::atomic<bool>> stopping() const { return state_->stopping; }
    // Tells the engines' decodes to give up at their next step (as shutdown does) while the tasks run
    // on: a program that is ending has no use for a decode still in flight.
    void stop_decodes() { state_->decodes_stopping->store(true); }
    void spawn_blocking(std::function<void()> job);
    // Runs `job` on a blocking thread and resumes the caller on the runtime with its result.
    template <typename R>
    asio::awaitable<R> run_blocking(std::function<R()> job) {
        auto [tx, rx] = make_channel<R>(executor(), 1);
        spawn_blocking([job = std::move(job), tx = std::move(tx)]() mutable { tx.try_send(job()); });
        auto op = rx.receive();
        std::optional<R> result = co_await std::move(op);
        co_return std::move(result).value_or(R{});
    }
    // Cancels every task at its next waiting point and waits at most `bound` for every thread to end;
    // false when threads were left to finish on their own.
    bool shutdown(std::chrono::milliseconds bound);

private:
    bool spawn_blocking_job(std::function<void()>& job);  // false once shut down (the job is dropped)
    struct State {
        asio::io_context context;
        std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> decodes_stopping = std::make_shared<std::atomic<bool>>(false);
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
    bool shut_ = false;
};

}  // namespace live_asr
