/*
 * Converts condition trees between JSON and ConditionNode. The member functions handle a complete
 * value, while the workflow_engine functions handle a list of buffered nodes or write into a
 * writer that the caller already holds.
 */
#include "records/workflow_condition.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<ConditionNode, std::string> ConditionNode::deserialize_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<ConditionNode>(value);
}

std::expected<std::string, std::string> ConditionNode::serialize_app() const { return jsonrec::write_compact(*this); }

namespace workflow_engine {

std::expected<std::vector<ConditionNode>, std::string> deserialize_condition(std::span<const jsonrec::Node> elements) {
    std::vector<ConditionNode> out;
    out.reserve(elements.size());
    try {
        for (const auto& element : elements) {
            // Elements of a children list are buffered content: their tags may be positions.
            jsonrec::TreeIn in(element, jsonrec::TreeIn::Mode::Content);
            // The new node is filled in place. If one element fails, the exception leaves the loop
            // and the nodes read so far are discarded.
            jsonrec::read_value(in, out.emplace_back());
        }
    } catch (const jsonrec::Failure& f) {
        return std::unexpected(f.message);
    }
    return out;
}

void serialize_condition(jsonrec::Writer& w, const ConditionNode& node) { jsonrec::write_value(w, node); }

}  // namespace workflow_engine
}  // namespace records
