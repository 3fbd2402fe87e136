#pragma once
// Field readers of the structured summary that accept what a language model may have produced:
// any JSON value is read whole, then converted; the conversion itself never fails.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jsonrec/node.hpp"
#include "records/action_item.hpp"

namespace summary_lenient {

// Conversions of an already-read value.
std::string text_from_value(const jsonrec::Node& value);
std::vector<std::string> string_list_from_value(const jsonrec::Node& value);
std::vector<records::ActionItem> action_items_from_value(const jsonrec::Node& value);

// The next item that the remaining elements yield; `elements` moves past every element looked at.
std::optional<records::ActionItem> action_item_from_value(std::span<const jsonrec::Node>& elements);

// Readers over the record layer's input (file bytes or an already-read value). Only malformed JSON
// and the nesting budget make them fail.
template <class In>
std::string read_text(In& in) {
    return text_from_value(in.read_node());
}
template <class In>
std::vector<std::string> read_string_list(In& in) {
    return string_list_from_value(in.read_node());
}
template <class In>
std::vector<records::ActionItem> read_action_items(In& in) {
    return action_items_from_value(in.read_node());
}

}  // namespace summary_lenient
