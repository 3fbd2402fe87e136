#pragma once
// Pull reader over an already-read value. Two flavours: the command surface's parsed arguments
// (kIpc texts) and a value buffered inside a tagged record. Errors carry no position.
#include <string>
#include <vector>

#include "jsonrec/failure.hpp"
#include "jsonrec/node.hpp"
#include "jsonrec/source.hpp"

namespace jsonrec {

class TreeIn : public UnpositionedFailures {
public:
    static constexpr bool kIpc = true;
    enum class Mode { Value, Content };

    TreeIn(const Node& root, Mode mode) : cur_(&root), mode_(mode) {}

    Mode mode() const { return mode_; }
    const Node& current() const { return *cur_; }

    Kind peek() const;

    void read_null() {}
    bool read_bool() { return cur_->b; }
    Number read_number() const;
    void read_string(std::string& out) { out = cur_->s; }
    const std::string& string_ref() const { return cur_->s; }

    void enter_array();
    bool next_element(bool& first);
    void leave_array();
    void enter_object();
    bool next_key(bool& first, std::string_view& key);
    void colon() {}
    void leave_object();

    void skip_value() {}
    Node read_node() const { return *cur_; }
    void finish() {}

    [[noreturn]] void fail_invalid_type(std::string_view expected) const;

private:
    struct Frame {
        const Node* node;
        size_t next;
    };
    const Node* cur_;
    Mode mode_;
    std::vector<Frame> stack_;
    int depth_ = kNestingBudget;
};

}  // namespace jsonrec
