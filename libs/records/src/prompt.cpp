#include "records/prompt.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<Prompt, std::string> Prompt::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Prompt>(bytes);
}

}  // namespace records
