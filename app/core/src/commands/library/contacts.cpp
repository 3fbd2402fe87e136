/*
 * Finds the contact for a name and an optional e-mail address in a loaded contacts file, or adds
 * one. Names and addresses are compared through one normalized key, so letter case and surrounding
 * ASCII white space do not matter. An address match wins over a name match, and a contact is added
 * only when both fail. The change is made in memory alone; saving it is up to the caller.
 */
#include "app_core/commands/library/contacts.hpp"

#include <unicode/unistr.h>

#include <algorithm>

#include "records/uuid.hpp"

namespace app_core::commands::contacts {
namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string normalize(std::string_view text) {
    const auto t = trim(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size()))).toLower().toUTF8String(out);
    return out;
}

std::string new_contact(records::ContactsFile& contacts, std::string_view display_name, const std::optional<std::string>& email,
                        std::int64_t now_unix) {
    const std::string mail = email ? std::string(trim(*email)) : std::string();
    const std::string mail_key = normalize(mail);
    if (!mail_key.empty()) {
        for (const auto& c : contacts.contacts)
            if (std::ranges::any_of(c.emails, [&](const std::string& e) { return normalize(e) == mail_key; })) return c.id;
    }
    const std::string name_key = normalize(display_name);
    for (auto& c : contacts.contacts) {
        if (normalize(c.display_name) != name_key) continue;
        if (!mail.empty() && std::ranges::none_of(c.emails, [&](const std::string& e) { return normalize(e) == mail_key; }))
            c.emails.push_back(mail);
        return c.id;
    }
    records::Contact fresh{records::new_uuid_v4(), std::string(trim(display_name)), {}, now_unix};
    if (!mail.empty()) fresh.emails.push_back(mail);
    // The list gets a copy, so the id can still be read from fresh afterwards.
    contacts.contacts.push_back(fresh);
    return fresh.id;
}

}  // namespace app_core::commands::contacts
