/*
 * Turns loosely shaped JSON values into clean text, string lists and action items without
 * reporting errors: what yields no text is dropped. The helpers from summarize::model do the
 * cleaning and list splitting, and the functions here choose a path by the node's type. Action
 * item arrays are drained through action_item_from_value, which moves a shared span forward.
 */
#include "records/summary_lenient.hpp"

#include "records/summary_text.hpp"

namespace summary_lenient {
namespace {

using jsonrec::Node;
using summarize::model::compact_sorted_json;
using summarize::model::find_member;
using summarize::model::parse_item_list;
using summarize::model::sanitize_field;
using summarize::model::value_to_text;

// An absent member and a member without usable text both give nullopt.
std::optional<std::string> member_text(const Node& object, std::string_view key) {
    const Node* m = find_member(object, key);
    return m ? value_to_text(*m) : std::nullopt;
}

// A non-object element becomes an item with text only, without owner or due. An object needs one
// of the three text keys, and the first one present decides.
std::optional<records::ActionItem> item_from_element(const Node& element) {
    if (element.type != Node::Type::Object) {
        auto text = value_to_text(element);
        if (!text) return std::nullopt;
        return records::ActionItem{std::move(*text), std::nullopt, std::nullopt};
    }
    const Node* source = nullptr;
    for (std::string_view key : {"text", "item", "description"})
        if ((source = find_member(element, key))) break;
    if (!source) return std::nullopt;
    // A present "text" that gives nothing is not replaced by "item" or "description".
    auto text = value_to_text(*source);
    if (!text) return std::nullopt;
    return records::ActionItem{std::move(*text), member_text(element, "owner"), member_text(element, "due")};
}

}  // namespace

std::string text_from_value(const Node& value) {
    switch (value.type) {
        case Node::Type::Null: return {};
        case Node::Type::String: return sanitize_field(value.s);
        default: return sanitize_field(compact_sorted_json(value));
    }
}

// Array elements are converted one by one and those without text are left out. A bool, number or
// object is first written as compact JSON and then goes through the same splitting as a string.
std::vector<std::string> string_list_from_value(const Node& value) {
    switch (value.type) {
        case Node::Type::Null: return {};
        case Node::Type::String: return parse_item_list(value.s);
        case Node::Type::Array: {
            std::vector<std::string> out;
            for (const auto& e : value.arr)
                if (auto text = value_to_text(e)) out.push_back(std::move(*text));
            return out;
        }
        default: return parse_item_list(compact_sorted_json(value));
    }
}

// Null, objects, numbers and bools match neither branch and give an empty list.
std::vector<records::ActionItem> action_items_from_value(const Node& value) {
    std::vector<records::ActionItem> out;
    if (value.type == Node::Type::String) {
        for (auto& text : parse_item_list(value.s)) out.push_back({std::move(text), std::nullopt, std::nullopt});
    } else if (value.type == Node::Type::Array) {
        std::span<const Node> rest(value.arr);
        while (auto item = action_item_from_value(rest)) out.push_back(std::move(*item));
    }
    return out;
}

// Advances the caller's span past each element it examines, so repeated calls walk the array once.
// nullopt means that the span is used up, not that one element was bad.
std::optional<records::ActionItem> action_item_from_value(std::span<const Node>& elements) {
    while (!elements.empty()) {
        const Node& element = elements.front();
        elements = elements.subspan(1);
        if (auto item = item_from_element(element)) return item;
    }
    return std::nullopt;
}

}  // namespace summary_lenient
