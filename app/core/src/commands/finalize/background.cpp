/*
 * Runs work on detached threads and counts the runs, so that a caller can wait for them with a
 * time limit. Each start raises the count under the mutex, and each end lowers it and wakes the
 * waiters.
 */
#include "app_core/commands/finalize/background.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "logging/log.hpp"

namespace app_core::commands::finalize {
namespace {

struct Runs {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
Runs& runs() {
    static Runs r;
    return r;
}

void finished() {
    Runs& r = runs();
    {
        std::lock_guard lock(r.mutex);
        --r.running;
    }
    r.ended.notify_all();
}

}  // namespace

bool start_background_run(const char* thread_name, std::function<void()> work) {
    {
        std::lock_guard lock(runs().mutex);
        // Counted before the thread exists, so a wait begun right after the start cannot miss the
        // run.
        ++runs().running;
    }
    try {
        // Only the pointer to the name is captured, so the name must outlive the thread, as a
        // string literal does.
        std::thread([thread_name, work = std::move(work)] {
            pthread_setname_np(pthread_self(), thread_name);
            try {
                work();
            } catch (const std::exception& e) {
                logging::warn("app_core::commands::finalize", "{} ended by an exception: {}", thread_name, e.what());
            } catch (...) {
                // An exception leaving a thread would terminate the process; caught here, it also
                // lets finished() run.
                logging::warn("app_core::commands::finalize", "{} ended by an exception", thread_name);
            }
            finished();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread will lower the count, so it is taken back here; otherwise later waits would
        // run to their limit.
        finished();
        logging::warn("app_core::commands::finalize", "{} could not start: {}", thread_name, e.what());
        return false;
    }
    return true;
}

bool wait_background_runs(std::chrono::milliseconds limit) {
    std::unique_lock lock(runs().mutex);
    // Returns false when the limit passes with runs still going; they are not stopped.
    return runs().ended.wait_for(lock, limit, [] { return runs().running == 0; });
}

}  // namespace app_core::commands::finalize
