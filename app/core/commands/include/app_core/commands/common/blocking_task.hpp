#pragma once
// Runs blocking work (a provider exchange, file I/O) on a named thread of its own and waits for it,
// so the thread that handles commands is never the one that blocks. Until the shell's runtime with
// its blocking pool exists, this is how a command body keeps provider calls off its caller.
#include <pthread.h>

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

namespace app_core::commands {

struct TaskFailure {
    std::string text;    // what the work threw, or why it could not run
    bool threw = false;  // the work ended by an exception (the thread itself ran)
};

// The work's result, or the failure of the thread that ran it. `name` is at most 15 characters.
template <class F>
auto run_blocking_task(const char* name, F&& work) -> std::expected<std::invoke_result_t<F&>, TaskFailure> {
    std::optional<std::invoke_result_t<F&>> result;
    TaskFailure failure{"task ended without a result", true};
    try {
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), name);
            try {
                result.emplace(work());
            } catch (const std::exception& e) {
                failure.text = e.what();
            } catch (...) {
                failure.text = "unknown exception";
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        return std::unexpected(TaskFailure{e.what()});
    }
    if (!result) return std::unexpected(std::move(failure));
    return std::move(*result);
}

}  // namespace app_core::commands
