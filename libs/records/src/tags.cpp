/*
 * Reads tag lists from text or from an already parsed JSON value, and converts the tags file both
 * ways. Text enters through read_bytes and parsed values through read_ipc.
 */
#include "records/tags.hpp"

#include <nlohmann/json.hpp>

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<std::vector<Tag>, std::string> Tag::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<Tag>>(bytes);
}
std::expected<std::vector<Tag>, std::string> Tag::deserialize_list(const nlohmann::json& value) {
    return jsonrec::read_ipc<std::vector<Tag>>(value);
}
std::expected<TagsFile, std::string> TagsFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<TagsFile>(bytes);
}
std::expected<std::string, std::string> TagsFile::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
