#pragma once
// The command surface's value mode read straight from the argument's text, without a parsed copy:
// objects offer their keys in ascending byte order, a later duplicate winning, and errors carry no
// position, exactly as TreeIn over the parsed value. Only the members of the objects being read are
// indexed; arrays and scalars are read in place, so memory stays near the text and the record.
// The text must have passed check_ipc_syntax first.
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/failure.hpp"
#include "jsonrec/node.hpp"
#include "jsonrec/source.hpp"
#include "jsonrec/tree_in.hpp"

namespace jsonrec {

// The parse error text the command surface's parser gives, or "recursion limit exceeded" for a value
// nested deeper than the reading budget; empty when the text is one well-formed value.
std::string check_ipc_syntax(std::string_view text);

class TextIn : public UnpositionedFailures {
public:
    static constexpr bool kIpc = true;

    explicit TextIn(std::string_view text);

    TreeIn::Mode mode() const { return TreeIn::Mode::Value; }
    // The value at hand as a tree (enumerations and tagged records look at it whole).
    const Node& current();

    Kind peek() const;

    void read_null() {}
    bool read_bool() const { return text_[cur_] == 't'; }
    Number read_number() const;
    void read_string(std::string& out) const;

    void enter_array();
    bool next_element(bool& first);
    void leave_array();
    void enter_object();
    bool next_key(bool& first, std::string_view& key);
    void colon() {}
    void leave_object();

    void skip_value() {}
    Node read_node() const { return node_at(cur_); }
    void finish() {}

    [[noreturn]] void fail_invalid_type(std::string_view expected) const;

private:
    struct Member {
        std::string key;
        size_t value;
    };
    struct Frame {
        Frame(size_t at, bool is_object) : start(at), object(is_object) {}
        size_t start;  // the container's own "[" or "{"
        bool object;
        // Arrays: where the element handed out last starts (npos before the first), how many were
        // handed out, and whether the closing bracket has been reached.
        size_t element = std::string_view::npos;
        size_t handed_out = 0;
        bool at_end = false;
        // Objects: the members in reading order.
        std::vector<Member> members;
        size_t next = 0;
    };

    size_t skip_ws(size_t pos) const;
    size_t value_end(size_t pos) const;
    // The position after the array element at `element`, or after "[" for none: the next element's
    // start, or npos at the closing bracket.
    size_t element_after(size_t array_start, size_t element) const;
    std::vector<Member> members_of(size_t object_start) const;
    Node node_at(size_t pos) const;
    Number number_at(size_t pos) const;

    std::string_view text_;
    size_t cur_ = 0;
    std::vector<Frame> stack_;
    int depth_ = kNestingBudget;
    Node current_;
};

}  // namespace jsonrec
