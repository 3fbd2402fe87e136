#pragma once
// Runs jobs one at a time, in the order they were given, on the runtime's blocking pool. The commands
// that start, stop and change the one recording go through one lane, so a start sent after a cancel
// finds the recorder free even when the cancel's task would otherwise run second.
#include <deque>
#include <functional>
#include <mutex>

namespace tamsu_app {

class OrderedLane {
public:
    void post(std::move_only_function<void()> job);

private:
    void drain();

    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace tamsu_app
