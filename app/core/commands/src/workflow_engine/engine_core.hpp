#pragma once
// The state the engine thread shares with every copy of its handle: the one stored wake-up, the stop
// request and the thread itself.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace app_core::commands::workflow_engine {

struct EngineCore {
    std::mutex mutex;
    std::condition_variable wake;
    bool permit = false;    // a wake-up not yet consumed by a wait
    bool stopping = false;  // set once; the engine ends after its current run
    std::mutex join_mutex;
    std::thread thread;

    ~EngineCore();
    void shut_down();
};

}  // namespace app_core::commands::workflow_engine
