#pragma once
// A JSON reader's error as the command error: Config with the reader's text, which carries the
// line and column where the reader knows them.
#include <string>
#include <string_view>

#include "app_core/error.hpp"

namespace app_core::error {

inline AppError config_error_from_json(std::string_view json_error) { return AppError::config(std::string(json_error)); }

}  // namespace app_core::error
