#pragma once
// The process-wide async runtime of the command surface, made on first use: worker threads
// ("tamsu-rt") that run the spawned commands' coroutines, and a blocking pool ("tamsu-blocking") for the
// file, audio, model and network work those commands wait on. It lives until the process ends.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <utility>

namespace tamsu_app::runtime {

inline constexpr const char* WORKER_THREAD = "tamsu-rt";
inline constexpr const char* BLOCKING_THREAD = "tamsu-blocking";
inline constexpr int WORKER_THREADS = 4;

asio::any_io_executor executor();
// Runs JOB on a blocking thread: an idle one, else a new one; threads idle for a while end.
void spawn_blocking(std::move_only_function<void()> job);

// Runs JOB on the blocking pool and resumes the awaiting coroutine on the runtime with its result.
// Not a coroutine itself, so no temporary of the awaiting expression lives in two frames.
template <typename R>
asio::awaitable<R> run_blocking(std::move_only_function<R()> job) {
    auto initiate = [job = std::move(job)](auto handler) mutable {
        auto resume = asio::get_associated_executor(handler, executor());
        spawn_blocking([job = std::move(job), handler = std::move(handler), resume]() mutable {
            R result = job();
            asio::post(resume, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiate), asio::use_awaitable);
}

}  // namespace tamsu_app::runtime
