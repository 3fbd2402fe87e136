/*
 * Resolves a name and email to a contact id within a record the caller loads and saves, appending
 * a contact when nothing matches. Email is tried against every contact before any name is.
 */
#include "app_core/sessions/contacts.hpp"

#include <algorithm>

#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace app_core::sessions {
namespace {

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

}  // namespace

std::string normalize(std::string_view text) { return text::to_lower(trim(text)); }

std::string new_contact(records::ContactsFile& contacts, std::string_view display_name, const std::optional<std::string>& email,
                        std::int64_t now_unix) {
    const std::string mail = email ? std::string(trim(*email)) : std::string();
    const std::string mail_key = normalize(mail);
    // A blank email skips this pass, since its empty key would match any blank address stored.
    if (!mail_key.empty()) {
        for (const auto& c : contacts.contacts)
            if (std::ranges::any_of(c.emails, [&](const std::string& e) { return normalize(e) == mail_key; })) return c.id;
    }
    const std::string name_key = normalize(display_name);
    for (auto& c : contacts.contacts) {
        // The first contact with this name wins even if its emails differ; it then gains the new
        // address.
        if (normalize(c.display_name) != name_key) continue;
        if (!mail.empty() && std::ranges::none_of(c.emails, [&](const std::string& e) { return normalize(e) == mail_key; }))
            c.emails.push_back(mail);
        return c.id;
    }
    // Trimmed but case kept: " Ann " is stored as "Ann" and compared as "ann".
    records::Contact fresh{records::new_uuid_v4(), std::string(trim(display_name)), {}, now_unix};
    if (!mail.empty()) fresh.emails.push_back(mail);
    contacts.contacts.push_back(fresh);
    return fresh.id;
}

}  // namespace app_core::sessions
