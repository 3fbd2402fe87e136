/*
 * Reads values from an already built Node tree through a cursor, cur_, and a stack of frames that
 * each hold a container and the index of its next child. Entering pushes the current container,
 * stepping points cur_ at a child, and leaving returns cur_ to the container. Nodes and keys are
 * handed out by pointer or view, so the tree must outlive the reader and stay unchanged while it
 * is read.
 */
#include "jsonrec/tree_in.hpp"

#include <fmt/format.h>

#include "jsonrec/messages.hpp"

namespace jsonrec {

Kind TreeIn::peek() const {
    switch (cur_->type) {
        case Node::Type::Null: return Kind::Null;
        case Node::Type::Bool: return cur_->b ? Kind::True : Kind::False;
        case Node::Type::U64:
        case Node::Type::I64:
        case Node::Type::F64: return Kind::Number;
        case Node::Type::String: return Kind::String;
        case Node::Type::Array: return Kind::Array;
        case Node::Type::Object: return Kind::Object;
    }
    return Kind::Invalid;
}

Number TreeIn::read_number() const {
    Number n;
    switch (cur_->type) {
        case Node::Type::U64: n.type = Number::Type::U64; n.u = cur_->u; break;
        case Node::Type::I64: n.type = Number::Type::I64; n.i = cur_->i; break;
        // Any type other than the two integers lands here, so callers need peek() to have said
        // Number first.
        default: n.type = Number::Type::F64; n.f = cur_->f; break;
    }
    return n;
}

void TreeIn::enter_array() {
    // The level is taken before the push and given back on leaving, so enter and leave calls must
    // pair up.
    if (--depth_ == 0) fail("recursion limit exceeded");
    stack_.push_back({cur_, 0});
}

bool TreeIn::next_element(bool&) {
    Frame& f = stack_.back();
    if (f.next >= f.node->arr.size()) return false;
    cur_ = &f.node->arr[f.next++];
    return true;
}

void TreeIn::leave_array() {
    // A copy, because f.node is still needed after pop_back.
    Frame f = stack_.back();
    size_t total = f.node->arr.size();
    if (f.next < total) {
        if (mode_ == Mode::Value) fail(msg::invalid_length(total, "fewer elements in array"));
        // Outside Mode::Value the message tells how many elements were taken: one of three gives
        // "1 element in sequence" with a total of 3.
        fail(msg::invalid_length(total, fmt::format("{} element{} in sequence", f.next, f.next == 1 ? "" : "s")));
    }
    stack_.pop_back();
    cur_ = f.node;
    ++depth_;
}

void TreeIn::enter_object() {
    if (--depth_ == 0) fail("recursion limit exceeded");
    stack_.push_back({cur_, 0});
}

bool TreeIn::next_key(bool&, std::string_view& key) {
    Frame& f = stack_.back();
    if (f.next >= f.node->obj.size()) return false;
    const auto& member = f.node->obj[f.next++];
    key = member.first;
    cur_ = &member.second;
    return true;
}

void TreeIn::leave_object() {
    // Unread members are passed over without an error.
    Frame f = stack_.back();
    stack_.pop_back();
    cur_ = f.node;
    ++depth_;
}

void TreeIn::fail_invalid_type(std::string_view expected) const {
    fail(msg::invalid_type(describe(*cur_), expected));
}

}  // namespace jsonrec
