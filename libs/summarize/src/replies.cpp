/*
 * Digs the model's JSON value out of a raw provider reply, with one reader for each of two reply
 * layouts. Both parse the body through the same helper and refuse a value that nests too deeply
 * before handing it on. A body that is not JSON gives an http error, while a JSON body without the
 * expected part gives a parse error.
 */
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "jsonrec/source.hpp"
#include "summarize/chat.hpp"

namespace summarize::chat {
namespace {

// Turns the library's exception into an error value, so bad input does not throw out of the
// readers.
std::expected<nlohmann::json, ChatError> parse_body(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ChatError::http(fmt::format("error decoding response body: {}", e.what())));
    }
}

// Whether the value nests as deep as the record readers refuse (127 levels pass). Walked with a stack
// of its own: the check must not recurse, and the refusal comes before anything copies the value.
bool too_deep(const nlohmann::json& value) {
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied, not referenced, because pop_back destroys the element on the next
        // line.
        const auto [v, depth] = pending.back();
        pending.pop_back();
        // Scalars are skipped before the depth test, so a number inside the deepest container
        // allowed still passes. In [[1]] the arrays count as levels 1 and 2, and the 1 adds none.
        if (!v->is_structured()) continue;
        if (depth >= jsonrec::kNestingBudget) return true;
        for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

ChatError input_too_deep() { return ChatError::parse("tool input: recursion limit exceeded"); }

}  // namespace

// In this layout the model's answer is a string that itself holds JSON, so two parses are needed:
// one for the envelope, one for the text inside.
std::expected<nlohmann::json, ChatError> read_openai_reply(std::string_view body) {
    auto doc = parse_body(body);
    if (!doc) return doc;
    // Points into doc, which lives until the function returns. It stays null if a step on the path
    // is missing or of the wrong type.
    const nlohmann::json* content = nullptr;
    if (doc->is_object()) {
        auto choices = doc->find("choices");
        if (choices != doc->end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            const auto& first = choices->front();
            auto message = first.find("message");
            if (message != first.end() && message->is_object()) {
                auto c = message->find("content");
                if (c != message->end() && c->is_string()) content = &*c;
            }
        }
    }
    if (!content) return std::unexpected(ChatError::parse("no choices[0].message.content"));
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(content->get_ref<const std::string&>());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ChatError::parse(fmt::format("content json: {}", e.what())));
    }
    if (too_deep(value)) return std::unexpected(input_too_deep());
    return value;
}

// Here the answer is already a JSON value, so no second parse is needed. Blocks of other types,
// such as text, are passed over.
std::expected<nlohmann::json, ChatError> read_anthropic_reply(std::string_view body) {
    auto doc = parse_body(body);
    if (!doc) return doc;
    if (doc->is_object()) {
        auto content = doc->find("content");
        if (content != doc->end() && content->is_array()) {
            for (auto& block : *content) {
                if (!block.is_object()) continue;
                auto type = block.find("type");
                if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_use") continue;
                auto input = block.find("input");
                // The first tool_use block decides: without an input the search ends in the error
                // below, even if another such block follows.
                if (input == block.end()) break;
                if (too_deep(*input)) return std::unexpected(input_too_deep());
                return std::move(*input);
            }
        }
    }
    return std::unexpected(ChatError::parse("no tool_use block in response"));
}

}  // namespace summarize::chat
