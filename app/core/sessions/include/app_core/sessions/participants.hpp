#pragma once
// The contacts who took part in a session, and the contact list ordered by meetings attended.
// Attendees match a contact by the key of its name or of one of its e-mails (see normalize).
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app_core/error.hpp"
#include "records/contacts.hpp"
#include "records/manifest.hpp"

namespace app_core::sessions {

// A set of contact ids.
using ParticipantSet = std::set<std::string>;

// For each name, the first contact (stored order) whose name or one of whose e-mails has its key.
ParticipantSet match_attendees(const std::vector<std::string>& names, const std::vector<records::Contact>& contacts);
// The contacts matching the manifest's attendees, plus every contact id its speaker labels carry
// (also ids that name no stored contact).
ParticipantSet session_participants(const records::SessionManifest& manifest, const std::vector<records::Contact>& contacts);

// Every contact, those in the most sessions first, then by lower-cased name (UTF-8 bytes, a prefix
// first). A library that cannot be listed counts as empty; unreadable manifests are skipped. The
// errors of loading contacts.json.
std::expected<std::vector<records::Contact>, error::AppError> list_contacts(const std::filesystem::path& profile);

}  // namespace app_core::sessions
