/*
 * Reads integrations from JSON bytes, expecting a list even for one integration.
 */
#include "records/integration.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<std::vector<Integration>, std::string> Integration::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<Integration>>(bytes);
}

}  // namespace records
