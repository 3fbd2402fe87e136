#pragma once
// The address book's matching rules shared by the commands and the migrations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/contacts.hpp"

namespace app_core::sessions {

// The key of a name or email: trimmed of Unicode white space and lower-cased with the full Unicode
// mapping. Two names or emails match when their keys are equal.
std::string normalize(std::string_view text);
// The id of the contact for a name and email: the first with that email, else the first with that
// name (which then gains the email), else a new contact appended to the list.
std::string new_contact(records::ContactsFile& contacts, std::string_view display_name, const std::optional<std::string>& email,
                        std::int64_t now_unix);

}  // namespace app_core::sessions
