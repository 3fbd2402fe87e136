#pragma once
// A command's outcome as one comparable text: "<ok>", or the error's kind and detail ("Config: ...").
#include <expected>
#include <string>

#include "app_core/error.hpp"

namespace app_core_test {

inline std::string outcome_text(const std::expected<void, app_core::error::AppError>& r) {
    return r ? std::string("<ok>") : std::string(r.error().kind_name()) + ": " + r.error().detail();
}

}  // namespace app_core_test
