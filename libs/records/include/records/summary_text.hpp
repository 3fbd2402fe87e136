#pragma once
// Turning whatever a language model put into a summary field into clean texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/node.hpp"

namespace summarize::model {

// Markup removed, the common HTML entities decoded, white space trimmed, cut to 2000 characters.
std::string sanitize_field(std::string_view text);

// The text of one JSON value: numbers and booleans as JSON, strings cleaned, objects by their
// "text"/"item"/"value" member or else their compact JSON; nothing for null, arrays and empty texts.
std::optional<std::string> value_to_text(const jsonrec::Node& value);

// The items of a list given as one string: <item> elements, else bulleted lines, else the whole text.
std::vector<std::string> parse_item_list(std::string_view text);

// The member of an object under `key`; when the key is repeated, the later one.
const jsonrec::Node* find_member(const jsonrec::Node& object, std::string_view key);

// The compact JSON text of a value with every object's members sorted by key (a repeated key: the
// later value counts).
std::string compact_sorted_json(const jsonrec::Node& value);

}  // namespace summarize::model
