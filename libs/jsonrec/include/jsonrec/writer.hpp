#pragma once
// Writes JSON in the indented file form (two spaces a level, no final line break) or the compact form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsonrec {

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}
    // Starts inside `depth` open containers that already hold items: one element of a larger document,
    // indented as it stands there, for callers that keep each element's text and splice them together.
    Writer(bool pretty, std::size_t depth) : pretty_(pretty), has_items_(depth, 1) {}

    void begin_object() { open('{'); }
    void key(std::string_view k);
    // A key the caller knows to be printable ASCII that needs no escape: a record's field name.
    void plain_key(std::string_view k);
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void element() { separate(); }
    void end_array() { close(']'); }

    void null() { out_ += "null"; }
    void boolean(bool v) { out_ += v ? "true" : "false"; }
    void u64(uint64_t v);
    void i64(int64_t v);
    void f32(float v);
    void f64(double v);
    // Text is written as UTF-8; ill-formed bytes become U+FFFD so the file always reads back.
    void string(std::string_view s);
    // Paths must be valid UTF-8: "path contains invalid UTF-8 characters" otherwise.
    void path(std::string_view s);

    std::string& out() { return out_; }
    std::string take() { return std::move(out_); }

private:
    void open(char c);
    void close(char c);
    void separate();
    void newline_indent(size_t level);

    bool pretty_;
    std::string out_;
    std::vector<std::uint8_t> has_items_;  // per open container: whether it holds an item yet
};

// The shortest digits that read back as the same value: value = 0.d1d2... x 10^(exponent + 1).
struct DecimalDigits {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros ("0" for zero)
    int exponent = 0;    // power of ten of the first digit
};
DecimalDigits shortest_digits(double v);
DecimalDigits shortest_digits(float v);
// Plain decimal notation of those digits ("1000.0" style is the caller's choice: no ".0" added).
std::string plain_decimal(const DecimalDigits& d);

// Shortest round-trip text of a float in the file style: plain decimal for exponents within
// [-6, 12] (32-bit) or [-5, 15] (64-bit), "1e-7"/"1e+13" otherwise, "null" when not finite.
std::string format_f32(float v);
std::string format_f64(double v);

}  // namespace jsonrec
