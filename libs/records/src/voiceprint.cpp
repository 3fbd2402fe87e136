/*
 * Reads a whole list of voiceprints at once, returning failures as text.
 */
#include "records/voiceprint.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<std::vector<Voiceprint>, std::string> Voiceprint::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<Voiceprint>>(bytes);
}

}  // namespace records
