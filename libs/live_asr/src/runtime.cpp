#include "live_asr/runtime.hpp"

#include "live_asr/blocking.hpp"

#include <pthread.h>

namespace live_asr {
namespace {

// Named by the creator, so the name is in place once spawn_blocking returns.
void name_thread(std::thread& thread) {
    const std::string name = std::string(kLiveThreadName).substr(0, 15);
    pthread_setname_np(thread.native_handle(), name.c_str());
}

}  // namespace

LiveRuntime::LiveRuntime(int workers) : work_(asio::make_work_guard(state_->context)) {
    for (int i = 0; i < workers; ++i) {
        spawn_blocking([state = state_] { state->context.run(); });
    }
    // Engines reach the blocking threads through the executor their coroutines run on.
    install_blocking_spawner(state_->context, [this](std::function<void()>& job) { return spawn_blocking_job(job); },
                             state_->decodes_stopping);
}

LiveRuntime::~LiveRuntime() { shutdown(std::chrono::seconds(10)); }

void LiveRuntime::spawn_blocking(std::function<void()> job) { spawn_blocking_job(job); }

bool LiveRuntime::spawn_blocking_job(std::function<void()>& job) {
    std::lock_guard threads_lock(threads_mutex_);
    if (shut_) return false;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->running;
    }
    threads_.emplace_back([state = state_, job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what the job holds goes before the thread counts as ended
        std::lock_guard lock(state->mutex);
        --state->running;
        state->ended.notify_all();
    });
    name_thread(threads_.back());
    return true;
}

bool LiveRuntime::shutdown(std::chrono::milliseconds bound) {
    asio::use_service<BlockingService>(state_->context).clear();
    std::vector<std::thread> threads;
    {
        std::lock_guard threads_lock(threads_mutex_);
        if (shut_) return true;
        shut_ = true;
        threads.swap(threads_);
    }
    state_->stopping->store(true);
    state_->decodes_stopping->store(true);
    work_.reset();
    state_->context.stop();
    bool all_ended = false;
    {
        std::unique_lock lock(state_->mutex);
        all_ended = state_->ended.wait_for(lock, bound, [&] { return state_->running == 0; });
    }
    for (auto& t : threads) {
        if (all_ended) {
            t.join();
        } else {
            t.detach();  // a stuck thread keeps the shared state alive until it ends
        }
    }
    return all_ended;
}

}  // namespace live_asr
