/*
 * Decodes an Att from JSON bytes, returning failures as text.
 */
#include "records/payload_attendee.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<Att, std::string> Att::deserialize(std::string_view bytes) { return jsonrec::read_bytes<Att>(bytes); }

}  // namespace records
