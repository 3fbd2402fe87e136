#pragma once
// The body of the integration_push command: one push with history on, on a thread of its own that
// the body joins, so a failure inside the push can never take the calling thread with it.
#include <expected>
#include <string_view>

#include "app_core/commands/integrations/delivery.hpp"

namespace app_core::commands::integrations {

inline constexpr const char* PUSH_THREAD_NAME = "tamsu-push";

// push_session's result; Provider "os thread panicked" when the push ends by an exception.
std::expected<void, error::AppError> integration_push(state::AppState& app, state::VaultState& vault, std::string_view session_id,
                                                      std::string_view integration_id, const DeliveryOptions& options = {});

}  // namespace app_core::commands::integrations
