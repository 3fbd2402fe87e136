/*
 * Reads a single contact or the whole contacts file from JSON, and writes the file back indented;
 * failures come back as text.
 */
#include "records/contacts.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<Contact, std::string> Contact::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Contact>(bytes);
}
std::expected<ContactsFile, std::string> ContactsFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<ContactsFile>(bytes);
}
std::expected<std::string, std::string> ContactsFile::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
