#include "app_core/commands/finalize/background.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "app_core/work_counter.hpp"
#include "logging/log.hpp"

namespace app_core::commands::finalize {
namespace {

WorkCounter& runs() {
    static WorkCounter r;
    return r;
}

}  // namespace

bool start_background_run(const char* thread_name, std::function<void()> work) {
    runs().begin();
    try {
        std::thread([thread_name, work = std::move(work)] {
            pthread_setname_np(pthread_self(), thread_name);
            try {
                work();
            } catch (const std::exception& e) {
                logging::warn("app_core::commands::finalize", "{} ended by an exception: {}", thread_name, e.what());
            } catch (...) {
                logging::warn("app_core::commands::finalize", "{} ended by an exception", thread_name);
            }
            runs().end();
        }).detach();
    } catch (const std::system_error& e) {
        runs().end();
        logging::warn("app_core::commands::finalize", "{} could not start: {}", thread_name, e.what());
        return false;
    }
    return true;
}

bool wait_background_runs(std::chrono::milliseconds limit) {
    return runs().wait_idle(limit);
}

}  // namespace app_core::commands::finalize
