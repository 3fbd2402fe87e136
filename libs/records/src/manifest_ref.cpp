/*
 * Decodes a ManifestRef from JSON bytes and returns failures as message text.
 */
#include "records/manifest_ref.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<ManifestRef, std::string> ManifestRef::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<ManifestRef>(bytes);
}

}  // namespace records
