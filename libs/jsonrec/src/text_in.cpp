/*
 * Checks a text's syntax and nesting in one pass, and reads values straight from a text by
 * position, without building a tree unless a node is asked for. TextIn keeps cur_ on the first
 * byte of the current value, and a stack of frames remembers where each entered container starts
 * and how far it has been read. Each enter call is paired with a leave call, which puts cur_ back
 * on the container. Positions are indexed without a bounds check, so TextIn needs text that is
 * already known to be well formed.
 */
#include "jsonrec/text_in.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "jsonrec/messages.hpp"
#include "jsonrec/stream_in.hpp"
#include "structure_walk.hpp"

namespace jsonrec {
namespace {

// Checks the text with the command surface's own parser, building nothing.
class SyntaxCheck final : public detail::StructureWalk {
public:
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

    std::string error;
    bool too_deep = false;

private:
    // A parse error anywhere in the text comes first, as when the whole value is parsed before reading.
    bool open() {
        // Once too_deep is set, the short circuit stops the counting while close() still
        // decrements; depth_ decides nothing from then on.
        too_deep = too_deep || ++depth_ >= kNestingBudget;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

}  // namespace

std::string check_ipc_syntax(std::string_view text) {
    SyntaxCheck check;
    // The default strict parse also rejects anything but whitespace after the value. An empty
    // result means the text passed.
    if (!nlohmann::json::sax_parse(text, &check)) return check.error.empty() ? "parse error" : check.error;
    if (check.too_deep) return "recursion limit exceeded";
    return {};
}

TextIn::TextIn(std::string_view text) : text_(text) { cur_ = skip_ws(0); }

size_t TextIn::skip_ws(size_t pos) const {
    while (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\n' || text_[pos] == '\t' || text_[pos] == '\r'))
        ++pos;
    return pos;
}

size_t TextIn::value_end(size_t pos) const {
    // The end is found by skipping the value with a fresh reader, so each call scans the whole
    // value again, nested containers included.
    StreamIn in(text_.substr(pos));
    in.skip_value();
    return pos + in.consumed();
}

size_t TextIn::element_after(size_t array_start, size_t element) const {
    // In "[1, 2]" with array_start 0, npos gives 1; element 1 ends at 2, on the comma, which gives
    // 4; element 4 ends at 5, on the bracket, which gives npos.
    size_t pos = skip_ws(element == std::string_view::npos ? array_start + 1 : value_end(element));
    if (text_[pos] == ']') return std::string_view::npos;
    if (element != std::string_view::npos) pos = skip_ws(pos + 1);  // the ","
    return pos;
}

std::vector<TextIn::Member> TextIn::members_of(size_t object_start) const {
    std::vector<Member> members;
    size_t pos = skip_ws(object_start + 1);
    while (text_[pos] != '}') {
        StreamIn key_in(text_.substr(pos));
        Member m;
        key_in.read_string(m.key);
        pos = skip_ws(pos + key_in.consumed());
        // Only the value's position is kept; the value itself is parsed when it is read.
        m.value = skip_ws(pos + 1);  // the ":"
        pos = skip_ws(value_end(m.value));
        if (text_[pos] == ',') pos = skip_ws(pos + 1);
        members.push_back(std::move(m));
    }
    // Ascending byte order; of equal keys the later one stays.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    // The stable sort leaves equal keys in text order, so the last of each run is the one to keep:
    // {"b":1,"a":2,"b":3} becomes a at 2 and b at 3.
    auto kept = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (std::next(it) != members.end() && std::next(it)->key == it->key) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    members.erase(kept, members.end());
    return members;
}

// "-0" comes back as U64 0, while "-0.0" and "-0e1" stay F64 and keep their sign. The search for a
// fraction or exponent covers just the consumed bytes, as later text may hold an "e" of its own.
Number TextIn::number_at(size_t pos) const {
    StreamIn in(text_.substr(pos));
    Number n = in.read_number();
    // The parser reads "-0" as the integer 0.
    if (n.type == Number::Type::F64 && n.f == 0.0 && std::signbit(n.f) &&
        text_.substr(pos, in.consumed()).find_first_of(".eE") == std::string_view::npos) {
        n.type = Number::Type::U64;
        n.u = 0;
    }
    return n;
}

// Builds the whole value at `pos` by recursion. Objects go through members_of, so their members
// come out sorted and without duplicates.
Node TextIn::node_at(size_t pos) const {
    Node node;
    switch (text_[pos]) {
        case 'n': break;
        case 't':
        case 'f':
            node.type = Node::Type::Bool;
            node.b = text_[pos] == 't';
            break;
        case '"': {
            node.type = Node::Type::String;
            StreamIn in(text_.substr(pos));
            in.read_string(node.s);
            break;
        }
        case '[':
            node.type = Node::Type::Array;
            for (size_t e = element_after(pos, std::string_view::npos); e != std::string_view::npos; e = element_after(pos, e))
                node.arr.push_back(node_at(e));
            break;
        case '{':
            node.type = Node::Type::Object;
            for (auto& m : members_of(pos)) node.obj.push_back({std::move(m.key), node_at(m.value)});
            break;
        default: {
            const Number n = number_at(pos);
            switch (n.type) {
                case Number::Type::U64: node.type = Node::Type::U64; node.u = n.u; break;
                case Number::Type::I64: node.type = Node::Type::I64; node.i = n.i; break;
                case Number::Type::F64: node.type = Node::Type::F64; node.f = n.f; break;
            }
        }
    }
    return node;
}

// Every call rebuilds current_, so a reference from an earlier call then shows the new value.
const Node& TextIn::current() {
    current_ = node_at(cur_);
    return current_;
}

Kind TextIn::peek() const { return StreamIn(text_.substr(cur_)).peek(); }

// Reading does not move cur_, so the same value can be read again or described in an error.
Number TextIn::read_number() const { return number_at(cur_); }

void TextIn::read_string(std::string& out) const {
    StreamIn in(text_.substr(cur_));
    in.read_string(out);
}

void TextIn::enter_array() {
    // depth_ counts down the levels left: starting at 3, two nested containers can be entered and
    // the third fails. The leave calls give the level back.
    if (--depth_ == 0) fail("recursion limit exceeded");
    stack_.emplace_back(cur_, false);
}

bool TextIn::next_element(bool&) {
    Frame& f = stack_.back();
    if (f.at_end) return false;
    // The step starts from the frame's own element, not from cur_, which may have moved since.
    const size_t next = element_after(f.start, f.element);
    if (next == std::string_view::npos) {
        f.at_end = true;
        return false;
    }
    f.element = cur_ = next;
    ++f.handed_out;
    return true;
}

void TextIn::leave_array() {
    Frame& f = stack_.back();
    // A reader may stop without having seen the end, so the remaining elements are counted here.
    // After two elements of [1,2,3] the total is 3 and the call fails; had it taken all three, the
    // totals would match and leaving succeeds.
    if (!f.at_end) {
        size_t total = f.handed_out;
        for (size_t e = element_after(f.start, f.element); e != std::string_view::npos; e = element_after(f.start, e)) ++total;
        if (total > f.handed_out) fail(msg::invalid_length(total, "fewer elements in array"));
    }
    cur_ = f.start;
    stack_.pop_back();
    ++depth_;
}

void TextIn::enter_object() {
    if (--depth_ == 0) fail("recursion limit exceeded");
    Frame f(cur_, true);
    // All members are located on entry, so next_key hands them out in byte order of their keys,
    // not in text order.
    f.members = members_of(cur_);
    stack_.push_back(std::move(f));
}

bool TextIn::next_key(bool&, std::string_view& key) {
    Frame& f = stack_.back();
    if (f.next >= f.members.size()) return false;
    const Member& m = f.members[f.next++];
    // The view points into the frame's own string and must not be used after leave_object pops
    // that frame.
    key = m.key;
    cur_ = m.value;
    return true;
}

void TextIn::leave_object() {
    // Members left unread are no error here, unlike elements in leave_array.
    cur_ = stack_.back().start;
    stack_.pop_back();
    ++depth_;
}

void TextIn::fail_invalid_type(std::string_view expected) const {
    // Containers are named without building their nodes. The cases have no break and rely on fail
    // not returning.
    switch (peek()) {
        case Kind::Array: fail(msg::invalid_type(msg::unexpected_seq(), expected));
        case Kind::Object: fail(msg::invalid_type(msg::unexpected_map(), expected));
        default: fail(msg::invalid_type(describe(node_at(cur_)), expected));
    }
}

}  // namespace jsonrec
