/*
 * Decodes a single prompt or a whole prompts file from JSON bytes, and encodes the prompts file
 * back as indented JSON; both directions report failures as text.
 */
#include "records/prompt.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<Prompt, std::string> Prompt::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Prompt>(bytes);
}

std::expected<PromptsFile, std::string> PromptsFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<PromptsFile>(bytes);
}

std::expected<std::string, std::string> PromptsFile::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
