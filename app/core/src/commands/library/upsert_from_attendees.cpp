/*
 * Finds or adds one person in the profile's contacts file and saves it, as a single step under the
 * store's lock.
 */
#include "app_core/commands/library/upsert_from_attendees.hpp"

#include "app_core/commands/file_cache.hpp"
#include "app_core/commands/library/contacts.hpp"
#include "app_core/machine.hpp"

namespace app_core::commands::contacts {

std::expected<std::string, error::AppError> upsert_from_attendees(const std::filesystem::path& profile,
                                                                  std::string_view display_name,
                                                                  const std::optional<std::string>& email) {
    // Held from the load to the save; otherwise two calls could start from the same list and the
    // later save would drop the earlier one's contact.
    auto lock = file_cache::lock_contacts_store();
    auto contacts = file_cache::load_contacts(profile);
    if (!contacts) return std::unexpected(contacts.error());
    std::string id = new_contact(*contacts, display_name, email, static_cast<std::int64_t>(machine::unix_now()));
    // Saved after a match too, since a known contact may have gained an address.
    if (auto saved = file_cache::save_contacts(profile, *contacts); !saved) return std::unexpected(saved.error());
    return id;
}

}  // namespace app_core::commands::contacts
