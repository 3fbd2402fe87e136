/*
 * Starts finalize work on background threads that share one group, so that wait_background_runs
 * can wait for them together, up to a limit.
 */
#include "app_core/commands/finalize/background.hpp"

#include "background/work.hpp"
#include "logging/log.hpp"

namespace app_core::commands::finalize {
namespace {

background::Group& runs() {
    static auto* r = new background::Group;  // outlives a run still ending at exit
    return *r;
}

}  // namespace

bool start_background_run(const char* thread_name, std::function<void()> work) {
    const bool started = background::start(
        thread_name,
        [thread_name, work = std::move(work)] {
            // Exceptions stop here and are only logged, so whoever started the run learns of a
            // failure in the work from the log or from what the work itself records.
            try {
                work();
            } catch (const std::exception& e) {
                logging::warn("app_core::commands::finalize", "{} ended by an exception: {}", thread_name, e.what());
            } catch (...) {
                logging::warn("app_core::commands::finalize", "{} ended by an exception", thread_name);
            }
        },
        &runs());
    // A false result means the work never ran.
    if (!started) logging::warn("app_core::commands::finalize", "{} could not start: no thread to run it on", thread_name);
    return started;
}

bool wait_background_runs(std::chrono::milliseconds limit) {
    return runs().wait_idle(limit);
}

}  // namespace app_core::commands::finalize
