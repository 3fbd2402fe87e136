#pragma once
// Making sure a person has a contact.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/error.hpp"

namespace app_core::sessions {

// The id of the contact for the name and email (email first, then name), creating it when none
// matches; contacts.json is saved every time, under the contacts store lock. Errors of reading or
// writing contacts.json.
std::expected<std::string, error::AppError> upsert_from_attendees(const std::filesystem::path& profile,
                                                                  std::string_view display_name,
                                                                  const std::optional<std::string>& email);

}  // namespace app_core::sessions
