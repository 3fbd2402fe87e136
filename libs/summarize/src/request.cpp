/*
 * Defines the JSON schemas of the two summary forms and turns a model's answer into a typed
 * record. Both public request functions run through one template, which sends the system prompt,
 * the user text and the schema, then applies the reader it was given. The caller chooses the
 * schema, so it has to match the reader of the function called.
 */
#include "summarize/request.hpp"

#include <fmt/format.h>

#include "summarize/prompts.hpp"

namespace summarize {
namespace {

using nlohmann::json;

json string_type() { return {{"type", "string"}}; }
json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// An item needs just its text. Owner and due may be null or left out, so the model need not make
// up a value.
json action_item_schema() {
    return {{"type", "object"},
            {"properties", {{"text", string_type()}, {"owner", {{"type", json::array({"string", "null"})}}}, {"due", {{"type", json::array({"string", "null"})}}}}},
            {"required", json::array({"text"})}};
}

// The reader returns an expected, and its value_type becomes the result type here, so one body
// serves both record types.
template <class Read>
auto request(const chat::ChatBackend& backend, std::string_view user, std::string_view tool_name, const json& schema, Read read)
    -> std::expected<typename decltype(read(json()))::value_type, chat::ChatError> {
    auto value = backend.send(SUMMARY_SYSTEM_PROMPT, user, tool_name, schema);
    // A failed send is passed on as it is. A value that arrives but does not fit the record
    // becomes a parse error with the reader's message behind "tool input: ".
    if (!value) return std::unexpected(value.error());
    auto record = read(*value);
    if (!record) return std::unexpected(chat::ChatError::parse(fmt::format("tool input: {}", record.error())));
    return std::move(*record);
}

}  // namespace

// The five keys are all required, so a part with nothing to report comes as an empty list, not as
// a missing key.
json classic_schema() {
    return {{"type", "object"},
            {"properties",
             {{"tldr", string_type()},
              {"action_items", list_of(action_item_schema())},
              {"decisions", list_of(string_type())},
              {"open_questions", list_of(string_type())},
              {"key_topics", list_of(string_type())}}},
            {"required", json::array({"tldr", "action_items", "decisions", "open_questions", "key_topics"})}};
}

json sectioned_schema() {
    // The content is a list of strings whether bullets is true or false, so prose and bulleted
    // sections share one shape.
    const json section = {{"type", "object"},
                          {"properties", {{"heading", string_type()}, {"bullets", {{"type", "boolean"}}}, {"content", list_of(string_type())}}},
                          {"required", json::array({"heading", "bullets", "content"})}};
    return {{"type", "object"},
            {"properties", {{"exec_summary", string_type()}, {"sections", list_of(section)}, {"action_items", list_of(action_item_schema())}}},
            {"required", json::array({"exec_summary", "sections", "action_items"})}};
}

std::expected<model::SummaryStructured, chat::ChatError> request_classic(const chat::ChatBackend& backend, std::string_view user,
                                                                         std::string_view tool_name, const json& schema) {
    return request(backend, user, tool_name, schema, model::read_summary_structured);
}

std::expected<model::SectionedSummary, chat::ChatError> request_sectioned(const chat::ChatBackend& backend, std::string_view user,
                                                                          std::string_view tool_name, const json& schema) {
    return request(backend, user, tool_name, schema, model::read_sectioned_summary);
}

}  // namespace summarize
