/*
 * Queues jobs under a mutex and lets a single blocking task drain them; `running_` tells post
 * whether that task already exists.
 */
#include "ordered_lane.hpp"

#include "tamsu_app/runtime.hpp"

namespace tamsu_app {

void OrderedLane::post(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    runtime::spawn_blocking([this] { drain(); });
}

void OrderedLane::drain() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys the captures while unlocked, so their destructors may post.
        job = nullptr;
        lock.lock();
    }
    running_ = false;
}

}  // namespace tamsu_app
