/*
 * Reads chapters from JSON, either as a bare list or inside a session's record, and writes the
 * session's record back indented.
 */
#include "records/chapters.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<std::vector<Chapter>, std::string> Chapter::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<std::vector<Chapter>>(bytes);
}
std::expected<SessionChapters, std::string> SessionChapters::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<SessionChapters>(bytes);
}
std::expected<std::string, std::string> SessionChapters::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
