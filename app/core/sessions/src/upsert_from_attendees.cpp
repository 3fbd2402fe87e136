/*
 * Puts one attendee into the profile's contact book through new_contact and returns the contact's
 * id once the book is saved.
 */
#include "app_core/sessions/upsert_from_attendees.hpp"

#include "app_core/file_cache.hpp"
#include "app_core/sessions/contacts.hpp"
#include "app_core/machine.hpp"

namespace app_core::sessions {

std::expected<std::string, error::AppError> upsert_from_attendees(const std::filesystem::path& profile,
                                                                  std::string_view display_name,
                                                                  const std::optional<std::string>& email) {
    // The lock lasts until the function returns, so load, change and save are one step to other
    // users of the locked load.
    auto locked = file_cache::load_contacts_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    std::string id = new_contact(locked->record, display_name, email, static_cast<std::int64_t>(machine::unix_now()));
    if (auto saved = file_cache::save_contacts(profile, locked->record); !saved) return std::unexpected(saved.error());
    return id;
}

}  // namespace app_core::sessions
