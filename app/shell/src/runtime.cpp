// The command surface's async runtime: a leaked io_context with detached workers, and a blocking
// pool that grows on demand, so spawned commands never wait for each other's blocking work.
#include "tamsu_app/runtime.hpp"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "background/work.hpp"

namespace tamsu_app::runtime {
namespace {

constexpr int MAX_BLOCKING_THREADS = 128;
constexpr auto IDLE_BLOCKING_THREAD_LIFETIME = std::chrono::seconds(10);

struct Workers {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    Workers() {
        for (int i = 0; i < WORKER_THREADS; ++i)
            std::thread([this] {
                pthread_setname_np(pthread_self(), WORKER_THREAD);
                context.run();
            }).detach();
    }
};

Workers& workers() {
    // Leaked: detached tasks may still run while static objects are destroyed at exit.
    static Workers* w = new Workers();
    return *w;
}

class BlockingPool {
public:
    void submit(std::move_only_function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ >= jobs_.size()) {
            wake_.notify_one();
        } else if (threads_ < MAX_BLOCKING_THREADS) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        }
        // Otherwise the job waits for the next thread to come free.
    }

private:
    void loop() {
        pthread_setname_np(pthread_self(), BLOCKING_THREAD);
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = wake_.wait_for(lock, IDLE_BLOCKING_THREAD_LIFETIME, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // its captures go before the next wait
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::size_t idle_ = 0;
    int threads_ = 0;
};

BlockingPool& blocking_pool() {
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

}  // namespace

asio::any_io_executor executor() { return workers().context.get_executor(); }

void spawn_blocking(std::move_only_function<void()> job) {
    // Counted from here until it has run and let go of what it held: a test, and a tool's exit, wait for it.
    blocking_pool().submit([job = std::move(job), ticket = background::Ticket("blocking job")]() mutable {
        job();
        job = nullptr;
        ticket.end();
    });
}

}  // namespace tamsu_app::runtime
