#pragma once
// The address book's matching rules: finding or adding a contact for a name and e-mail, and the
// contacts who took part in a session. Names and e-mails match by key: trimmed of Unicode white
// space and lower-cased with the full Unicode mapping.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "records/contacts.hpp"
#include "records/manifest.hpp"

namespace app_core::commands::contacts {

// A set of contact ids.
using ParticipantSet = std::set<std::string>;

// The key of a name or e-mail address.
std::string normalize(std::string_view text);
// The id of the contact for a name and email: the first with that email, else the first with that
// name (which then gains the email), else a new contact appended to the list.
std::string new_contact(records::ContactsFile& contacts, std::string_view display_name, const std::optional<std::string>& email,
                        std::int64_t now_unix);

// For each name, the first contact (stored order) whose name or one of whose e-mails has its key.
ParticipantSet match_attendees(const std::vector<std::string>& names, const std::vector<records::Contact>& contacts);
// The contacts matching the manifest's attendees, plus every contact id its speaker labels carry
// (also ids that name no stored contact).
ParticipantSet session_participants(const records::SessionManifest& manifest, const std::vector<records::Contact>& contacts);

// Every contact, those in the most sessions first, then by lower-cased name (UTF-8 bytes, a prefix
// first). A library that cannot be listed counts as empty; unreadable manifests are skipped. The
// errors of loading contacts.json.
std::expected<std::vector<records::Contact>, error::AppError> list_contacts(const std::filesystem::path& profile);

}  // namespace app_core::commands::contacts
