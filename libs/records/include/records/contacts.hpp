/*
 * Maps a contact list between JSON text and memory. The structs hold the data, and the Record
 * specialisations pair each JSON key with a member, so a new member also needs an entry in its
 * table. Those specialisations must be visible before any code uses the codec on these types.
 */
#pragma once
// contacts.json: the people the user has met.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct Contact {
    std::string id;  // a version 4 UUID, never changes
    std::string display_name;
    std::vector<std::string> emails;
    int64_t created_at_unix_seconds = 0;

    bool operator==(const Contact&) const = default;
    static std::expected<Contact, std::string> deserialize(std::string_view bytes);
};

struct ContactsFile {
    uint32_t schema_version = 1;  // any value reads; always written as 1
    std::vector<Contact> contacts;  // in order of creation

    bool operator==(const ContactsFile&) const = default;
    static std::expected<ContactsFile, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::Contact> {
    using T = records::Contact;
    static constexpr std::string_view name = "struct Contact";
    // Of the four fields only emails has a default: a contact without that key gets an empty list.
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("display_name", &T::display_name),
                        field("emails", &T::emails).with_default(),
                        field("created_at_unix_seconds", &T::created_at_unix_seconds));
};

template <>
struct jsonrec::Record<records::ContactsFile> {
    using T = records::ContactsFile;
    static constexpr std::string_view name = "struct ContactsFile";
    // Both keys may be missing: {} gives version 1 and no contacts.
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(+[] { return uint32_t{1}; }),
                        field("contacts", &T::contacts).with_default());
    // Runs once the fields are filled, so a file that says 7 is held as 1.
    static void after_read(T& v) { v.schema_version = 1; }
};
