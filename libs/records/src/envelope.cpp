/*
 * Converts the envelope and its KDF parameters from JSON, and writes the envelope back indented;
 * no key is derived here.
 */
#include "records/envelope.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<KdfParams, std::string> KdfParams::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<KdfParams>(bytes);
}

std::expected<Envelope, std::string> Envelope::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Envelope>(bytes);
}

std::expected<std::string, std::string> Envelope::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
