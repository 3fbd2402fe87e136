/*
 * Cleans text and JSON nodes into short plain strings and splits text into items. Everything
 * textual passes through sanitize_field, which strips markup, decodes entities, trims and cuts.
 * Nodes without a direct text form are first written by compact_sorted_json, whose key order makes
 * the result independent of the input's member order. value_to_text reports empty results as
 * nullopt, and parse_item_list drops them.
 */
#include "records/summary_text.hpp"

#include <array>
#include <map>
#include <utility>

#include "jsonrec/writer.hpp"
#include "text/unicode.hpp"
#include "unicode_text.hpp"

namespace summarize::model {
namespace {

constexpr size_t kMaxFieldChars = 2000;

// Drops everything from a '<' up to the next '>', and also a '>' with no opener. Without a closing
// '>' the rest of the text goes too: "a <b" gives "a ".
std::string strip_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out.push_back(c);
    }
    return out;
}

// Works in one pass and does not rescan inserted text. The search string must not be empty, since
// pos would then never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    // pos is still 0 only when nothing matched, so the text stays as it is.
    if (pos == 0) return;
    out.append(text, pos);
    text = std::move(out);
}

void write_sorted(jsonrec::Writer& w, const jsonrec::Node& n) {
    using T = jsonrec::Node::Type;
    switch (n.type) {
        case T::Null: w.null(); break;
        case T::Bool: w.boolean(n.b); break;
        case T::U64: w.u64(n.u); break;
        case T::I64: w.i64(n.i); break;
        case T::F64: w.f64(n.f); break;
        case T::String: w.string(n.s); break;
        case T::Array:
            w.begin_array();
            for (const auto& e : n.arr) {
                w.element();
                write_sorted(w, e);
            }
            w.end_array();
            break;
        case T::Object: {
            std::map<std::string_view, const jsonrec::Node*> sorted;  // byte order: char_traits compares unsigned
            // Assignment lets the last of several equal keys win, the same choice find_member
            // makes. The map only borrows keys and values from the node.
            for (const auto& [k, v] : n.obj) sorted[k] = &v;
            w.begin_object();
            for (const auto& [k, v] : sorted) {
                w.key(k);
                write_sorted(w, *v);
            }
            w.end_object();
            break;
        }
    }
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Scans to the end instead of stopping at the first match, so a repeated key yields its last
// value; nullptr means absent.
const jsonrec::Node* find_member(const jsonrec::Node& object, std::string_view key) {
    const jsonrec::Node* found = nullptr;
    for (const auto& [k, v] : object.obj)
        if (k == key) found = &v;
    return found;
}

std::string sanitize_field(std::string_view text) {
    std::string out = strip_markup(text);
    // Decoding follows markup removal, so brackets that arrive as entities stay in the text.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> entities{{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&nbsp;", " "},
    }};
    // Each pass works on the result of the one before, with the ampersand first: "&amp;lt;"
    // becomes "&lt;" and then "<".
    for (const auto& [from, to] : entities) replace_all(out, from, to);
    // Trimming after decoding also removes spaces that came from "&nbsp;". Cutting comes last, so
    // leading white space does not use up the limit. The view points into out, hence the copy on
    // return.
    std::string_view trimmed = text::trim_white_space(out);
    return std::string(text::first_chars(trimmed, kMaxFieldChars));
}

std::string compact_sorted_json(const jsonrec::Node& value) {
    jsonrec::Writer w(false);
    write_sorted(w, value);
    return w.take();
}

// Null and arrays have no text, and numbers and bools keep their JSON form.
std::optional<std::string> value_to_text(const jsonrec::Node& value) {
    using T = jsonrec::Node::Type;
    switch (value.type) {
        case T::Null:
        case T::Array: return std::nullopt;
        case T::Bool:
        case T::U64:
        case T::I64:
        case T::F64: return compact_sorted_json(value);
        case T::String: return non_empty(sanitize_field(value.s));
        case T::Object: {
            for (std::string_view key : {"text", "item", "value"}) {
                if (const auto* m = find_member(value, key)) {
                    if (auto text = value_to_text(*m)) return text;
                    // Only the first key present is tried. If it gives nothing, the whole object
                    // is used: {"text":null,"item":"x"} yields {"item":"x","text":null}, not x.
                    break;
                }
            }
            return non_empty(sanitize_field(compact_sorted_json(value)));
        }
    }
    return std::nullopt;
}

// Picks one of three layouts: item elements, separate lines, or a single item. Items that are
// empty after cleaning are left out.
std::vector<std::string> parse_item_list(std::string_view text) {
    std::vector<std::string> items;
    auto keep = [&](std::string_view piece) {
        std::string cleaned = sanitize_field(piece);
        if (!cleaned.empty()) items.push_back(std::move(cleaned));
    };
    // Once an item tag appears, text outside the item elements is ignored and newlines no longer
    // split.
    if (text.find("<item") != std::string_view::npos) {
        constexpr std::string_view close = "</item>";
        size_t pos = 0;
        while (true) {
            size_t end = text.find(close, pos);
            // Without a further closing tag the piece runs to the end of the text, so a last item
            // that was never closed is still kept.
            std::string_view piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            size_t open = piece.find("<item");
            size_t gt = open == std::string_view::npos ? open : piece.find('>', open);
            // Starting after the first '>' skips attributes. With an enclosing items tag the piece
            // still holds the inner opening tag, which sanitize_field then strips.
            if (gt != std::string_view::npos) keep(piece.substr(gt + 1));
            if (end == std::string_view::npos) break;
            pos = end + close.size();
        }
        return items;
    }
    if (text.find('\n') != std::string_view::npos) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            pos = end == std::string_view::npos ? text.size() : end + 1;
            if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            constexpr std::string_view bullet = "\u2022";
            // Removes any run of spaces, dashes, asterisks and bullets, so "- * x" becomes "x".
            // The bullet spans several bytes in UTF-8 and has to be removed whole.
            while (!line.empty()) {
                if (line.front() == ' ' || line.front() == '*' || line.front() == '-')
                    line.remove_prefix(1);
                else if (line.starts_with(bullet))
                    line.remove_prefix(bullet.size());
                else
                    break;
            }
            keep(line);
        }
        return items;
    }
    // A single line keeps its leading marker: "- x" stays "- x".
    keep(text);
    return items;
}

}  // namespace summarize::model
