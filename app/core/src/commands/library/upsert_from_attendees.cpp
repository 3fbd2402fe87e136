#include "app_core/commands/library/upsert_from_attendees.hpp"

#include <chrono>

#include "app_core/commands/library/contacts.hpp"
#include "app_core/commands/file_cache.hpp"

namespace app_core::commands::contacts {

std::expected<std::string, error::AppError> upsert_from_attendees(const std::filesystem::path& profile,
                                                                  std::string_view display_name,
                                                                  const std::optional<std::string>& email) {
    auto contacts = file_cache::load_contacts(profile);
    if (!contacts) return std::unexpected(contacts.error());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string id = new_contact(*contacts, display_name, email, now < 0 ? 0 : now);
    if (auto saved = file_cache::save_contacts(profile, *contacts); !saved) return std::unexpected(saved.error());
    return id;
}

}  // namespace app_core::commands::contacts
