#pragma once
// Blocking provider work run on a named thread of its own and waited for, so the caller's thread
// (the command runtime) is never the one that blocks inside a request.
#include <pthread.h>

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace app_core::commands::detail {

// The body's result, or the text of what ended the thread without one (an exception, or a thread
// the system would not start).
template <class R>
std::expected<R, std::string> run_on_own_thread(const char* kernel_name, const std::function<R()>& body) {
    std::optional<R> result;
    std::string failure = "the task ended without a result";
    try {
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), kernel_name);
            try {
                result.emplace(body());
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown exception";
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    if (!result) return std::unexpected(failure);
    return std::move(*result);
}

}  // namespace app_core::commands::detail
