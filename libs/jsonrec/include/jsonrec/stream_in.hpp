#pragma once
// Pull reader over the bytes of a file or one JSON Lines line. Errors carry " at line L column C".
#include <cstddef>
#include <string>
#include <string_view>

#include "jsonrec/failure.hpp"
#include "jsonrec/node.hpp"
#include "jsonrec/source.hpp"

namespace jsonrec {

class StreamIn {
public:
    static constexpr bool kIpc = false;

    explicit StreamIn(std::string_view bytes) : b_(bytes.data()), n_(bytes.size()) {}

    Kind peek();

    void read_null();
    bool read_bool();
    Number read_number();
    void read_string(std::string& out);

    void enter_array();
    bool next_element(bool& first);
    void leave_array();
    void enter_object();
    // Reads the next key (colon not yet consumed) or returns false at "}". The key stays valid until
    // the next string this reader reads: a plain key is a view of the bytes themselves.
    bool next_key(bool& first, std::string_view& key);
    void colon();
    void leave_object();
    // Closes the one-member object form of an enumeration.
    void leave_enum_object();

    // Passes over one well-formed value without using the nesting budget.
    void skip_value();
    // Reads one value into a tree (uses the budget), keys in document order with repeats kept.
    Node read_node();
    // Only whitespace may follow the top-level value.
    void finish();
    // Bytes read so far.
    size_t consumed() const { return i_; }

    [[noreturn]] void fail_here(std::string message) const { fail_at(i_, std::move(message)); }
    [[noreturn]] void fail_peek(std::string message) const { fail_at(i_ + 1 < n_ ? i_ + 1 : n_, std::move(message)); }
    // Fails after consuming the "]" that ends the current array, when it comes next.
    [[noreturn]] void fail_after_close(std::string message) {
        skip_ws();
        if (i_ < n_ && b_[i_] == ']') ++i_;
        fail_here(std::move(message));
    }
    // "invalid type: T, expected E" for the value that comes next (or the syntax error that stops it).
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    // Adds this reader's position to an error raised without one.
    [[noreturn]] void rethrow_positioned(const Failure& f) const;

private:
    [[noreturn]] void fail_at(size_t consumed, std::string message) const;
    void skip_ws() {
        // Most tokens follow the last at once or after one space (": "); indentation takes the long way.
        if (i_ < n_ && static_cast<unsigned char>(b_[i_]) > ' ') return;
        if (i_ + 1 < n_ && b_[i_] == ' ' && static_cast<unsigned char>(b_[i_ + 1]) > ' ') {
            ++i_;
            return;
        }
        i_ = ws_end(i_);
    }
    size_t ws_end(size_t pos) const;
    void parse_ident(std::string_view rest);
    Number parse_integer(bool positive);
    Number parse_after_significand(bool positive, uint64_t significand, size_t start);
    Number parse_float_text(bool positive, size_t start);
    bool short_decimal(uint64_t significand, double& out);
    void scan_decimal_and_exponent();
    size_t plain_end(size_t pos, bool& non_ascii) const;
    void string_body(std::string* out);
    std::string_view key_body();
    void unicode_escape(std::string* out);
    unsigned hex4();
    void leave_with_depth() { ++depth_; }

    const char* b_;
    size_t n_;
    size_t i_ = 0;
    int depth_ = kNestingBudget;
    // Where a key with escapes is unescaped, and where a string with escapes is built before it is
    // copied out at its final length (appending run by run reallocates the string at each step).
    std::string key_;
    std::string unescaped_;
};

}  // namespace jsonrec
