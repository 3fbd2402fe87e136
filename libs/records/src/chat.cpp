/*
 * Reads chat messages and whole call chats from JSON; a call chat is written indented by
 * to_json_pretty and compact by serialize_app, from the same fields.
 */
#include "records/chat.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<ChatMsg, std::string> ChatMsg::deserialize(std::string_view text) {
    return jsonrec::read_bytes<ChatMsg>(text);
}
std::expected<CallChat, std::string> CallChat::deserialize(std::string_view text) {
    return jsonrec::read_bytes<CallChat>(text);
}
std::expected<std::string, std::string> CallChat::to_json_pretty() const { return jsonrec::write_pretty(*this); }
std::expected<std::string, std::string> CallChat::serialize_app() const { return jsonrec::write_compact(*this); }

}  // namespace records
