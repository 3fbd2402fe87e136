#include "jsonrec/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jsonrec/failure.hpp"
#include "jsonrec/utf8.hpp"
#include "text/utf8.hpp"

namespace jsonrec {
namespace {

template <class F>
DecimalDigits digits_of(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    DecimalDigits d;
    if (sci.front() == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    size_t epos = sci.find('e');
    for (char c : sci.substr(0, epos))
        if (c != '.') d.digits.push_back(c);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.exponent = d.digits == "0" ? 0 : std::atoi(std::string(sci.substr(epos + 1)).c_str());
    return d;
}

template <class F>
std::string format_float(F v, int lo, int hi) {
    if (!std::isfinite(v)) return "null";
    DecimalDigits d = shortest_digits(v);
    if (d.exponent >= lo && d.exponent <= hi) {
        std::string out = plain_decimal(d);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    out.push_back(d.exponent < 0 ? '-' : '+');
    out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
    return out;
}

constexpr char kHex[] = "0123456789abcdef";

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t word_at(std::string_view s, size_t i) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    return w;
}

// Whether one of the eight bytes is below `n` (n at most 0x80); exact for the word as a whole.
constexpr uint64_t has_byte_below(uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighBits; }

// Whether one of the eight bytes is a control character, '"' or a backslash.
constexpr bool needs_escape(uint64_t w) {
    return (has_byte_below(w, 0x20) | has_byte_below(w ^ (kOnes * '"'), 1) | has_byte_below(w ^ (kOnes * '\\'), 1)) != 0;
}

// Whether one of the eight bytes needs an escape or is not ASCII.
constexpr bool special_or_high(uint64_t w) { return (w & kHighBits) != 0 || needs_escape(w); }

bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether every byte is printable ASCII that needs no escape: most keys and texts.
bool plain_ascii(std::string_view s) {
    if (s.size() < 8) return std::ranges::all_of(s, [](char c) { return plain_byte(static_cast<unsigned char>(c)); });
    for (size_t i = 0; s.size() - i >= 8; i += 8)
        if (special_or_high(word_at(s, i))) return false;
    // The tail as the last whole word, overlapping the one before.
    return !special_or_high(word_at(s, s.size() - 8));
}

// Copies N bytes; the short keys, values and numbers that make up most of a text are copied inline, in
// overlapping words that never read outside the source, rather than through a call.
void copy(char* d, const char* s, size_t n) {
    if (n > 16) return static_cast<void>(std::memcpy(d, s, n));
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// Writes N more bytes at the end of OUT through FILL, with one growth of the text: a call per character
// costs more than the copy.
template <class Fill>
void put(std::string& out, size_t n, Fill&& fill) {
    const size_t at = out.size();
    // The size is returned rather than taken from the callback: GCC 12 passes the grown capacity there.
    out.resize_and_overwrite(at + n, [&](char* d, size_t) {
        fill(d + at);
        return at + n;
    });
}

template <class I>
void put_integer(std::string& out, I v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto n = static_cast<size_t>(r.ptr - buf);
    put(out, n, [&](char* d) { copy(d, buf, n); });
}

bool is_ascii(std::string_view s) {
    size_t i = 0;
    for (; s.size() - i >= 8; i += 8)
        if (word_at(s, i) & kHighBits) return false;
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

}  // namespace

DecimalDigits shortest_digits(double v) { return digits_of(v); }
DecimalDigits shortest_digits(float v) { return digits_of(v); }

std::string plain_decimal(const DecimalDigits& d) {
    std::string out = d.negative ? "-" : "";
    if (d.exponent >= 0) {
        size_t int_len = static_cast<size_t>(d.exponent) + 1;
        if (d.digits.size() <= int_len) {
            out += d.digits;
            out.append(int_len - d.digits.size(), '0');
        } else {
            out.append(d.digits, 0, int_len);
            out += '.';
            out.append(d.digits, int_len);
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

std::string format_f32(float v) { return format_float(v, -6, 12); }
std::string format_f64(double v) { return format_float(v, -5, 15); }

void Writer::newline_indent(size_t level) {
    out_.push_back('\n');
    out_.append(level * 2, ' ');
}

void Writer::open(char c) {
    out_.push_back(c);
    has_items_.push_back(0);
}

void Writer::separate() {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = 1;
    if (pretty_) newline_indent(has_items_.size());
}

void Writer::close(char c) {
    const bool had = has_items_.back() != 0;
    has_items_.pop_back();
    if (had && pretty_) newline_indent(has_items_.size());
    out_.push_back(c);
}

void Writer::key(std::string_view k) {
    if (plain_ascii(k)) return plain_key(k);
    separate();
    string(k);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
}

void Writer::plain_key(std::string_view k) {
    if (pretty_) {
        separate();
        put(out_, k.size() + 4, [&](char* d) {
            *d++ = '"';
            copy(d, k.data(), k.size());
            std::memcpy(d + k.size(), "\": ", 3);
        });
        return;
    }
    const bool comma = has_items_.back() != 0;
    has_items_.back() = 1;
    put(out_, k.size() + 3 + (comma ? 1 : 0), [&](char* d) {
        if (comma) *d++ = ',';
        *d++ = '"';
        copy(d, k.data(), k.size());
        d[k.size()] = '"';
        d[k.size() + 1] = ':';
    });
}

void Writer::u64(uint64_t v) { put_integer(out_, v); }
void Writer::i64(int64_t v) { put_integer(out_, v); }

void Writer::f32(float v) { out_ += format_f32(v); }
void Writer::f64(double v) { out_ += format_f64(v); }

void Writer::string(std::string_view s) {
    if (plain_ascii(s))
        return put(out_, s.size() + 2, [&](char* d) {
            *d++ = '"';
            copy(d, s.data(), s.size());
            d[s.size()] = '"';
        });
    std::string fixed;
    if (!is_ascii(s) && !text::valid_utf8(s)) {
        fixed = lossy_utf8(s);
        s = fixed;
    }
    out_.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Whole words of plain text are passed over at once: large texts are mostly plain.
        while (s.size() - i >= 8 && !needs_escape(word_at(s, i))) i += 8;
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                out_ += "\\u00";
                out_.push_back(kHex[c >> 4]);
                out_.push_back(kHex[c & 15]);
        }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
}

void Writer::path(std::string_view s) {
    if (!text::valid_utf8(s)) fail("path contains invalid UTF-8 characters");
    string(s);
}

}  // namespace jsonrec
