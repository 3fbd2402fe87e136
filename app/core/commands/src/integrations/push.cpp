/*
 * Runs one push on a thread of its own and waits for it, so the caller still gets a plain
 * synchronous result. A push started here is always recorded in the history.
 */
#include "app_core/commands/integrations/push.hpp"

#include <pthread.h>

#include <optional>
#include <thread>

#include "app_core/commands/integrations/records.hpp"
#include "logging/log.hpp"

namespace app_core::commands::integrations {

std::expected<void, error::AppError> integration_push(state::AppState& app, state::VaultState& vault, std::string_view session_id,
                                                      std::string_view integration_id, const DeliveryOptions& options) {
    // Written by the push thread and read only after join(), which orders the two accesses without
    // a lock. It stays empty when push_session throws.
    std::optional<std::expected<void, error::AppError>> result;
    try {
        // Capturing by reference is sound only because join() comes before any of the captured
        // objects goes out of scope.
        std::thread push([&] {
            pthread_setname_np(pthread_self(), PUSH_THREAD_NAME);
            // An exception that left the thread's function would call std::terminate, so both
            // handlers log it and let the thread end normally.
            try {
                result = push_session(app, vault, session_id, integration_id, true, options);
            } catch (const std::exception& e) {
                logging::error(LOG_TARGET, "push {}: {}", session_id, e.what());
            } catch (...) {
                logging::error(LOG_TARGET, "push {}: unknown exception", session_id);
            }
        });
        push.join();
    } catch (const std::system_error& e) {
        return std::unexpected(error::AppError::provider(std::string("spawn push thread: ") + e.what()));
    }
    if (!result) return std::unexpected(error::AppError::provider("os thread panicked"));
    return std::move(*result);
}

}  // namespace app_core::commands::integrations
