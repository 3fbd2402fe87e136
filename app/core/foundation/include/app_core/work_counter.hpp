#pragma once
// A count of pieces of work still going, with a bounded wait until none is left: for background runs
// and tasks that outlive the call that started them, so a tool or a test can wait for them before what
// they use goes away.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace app_core {

class WorkCounter {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ended_.notify_all();
    }
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // True when nothing was left running within `bound`.
    bool wait_idle(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, bound, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
};

}  // namespace app_core
