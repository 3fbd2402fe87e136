#include "jsonrec/writer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jsonrec/failure.hpp"
#include "jsonrec/utf8.hpp"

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

bool is_ascii(std::string_view s) {
    size_t i = 0;
    for (; s.size() - i >= 8; i += 8)
        if (word_at(s, i) & kHighBits) return false;
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// Where the run of bytes from `i` on ends that need no escape (no quote, backslash or control
// character) and, with `ascii_only`, are below 0x80: sixteen bytes at a time, then a word, then bytes.
size_t plain_run(std::string_view s, size_t i, bool ascii_only) {
    const size_t n = s.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below_space = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        unsigned at = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (ascii_only) at |= static_cast<unsigned>(_mm_movemask_epi8(v));
        if (at != 0) return i + static_cast<size_t>(__builtin_ctz(at));
    }
#endif
    for (; n - i >= 8; i += 8) {
        const uint64_t w = word_at(s, i);
        if ((ascii_only && (w & kHighBits) != 0) || needs_escape(w)) break;
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((ascii_only && c >= 0x80) || c < 0x20 || c == '"' || c == '\\') break;
    }
    return i;
}

// Appends the text between quotes and then `tail`, in one step rather than one per piece.
void append_quoted(std::string& out, std::string_view text, std::string_view tail) {
    const size_t at = out.size();
    const size_t size = at + text.size() + 2 + tail.size();
    // The size is returned as computed: a growing string may hand the operation its whole new
    // capacity as the length.
    out.resize_and_overwrite(size, [&](char* p, size_t) {
        p += at;
        *p++ = '"';
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        p += text.size();
        *p++ = '"';
        if (!tail.empty()) std::memcpy(p, tail.data(), tail.size());
        return size;
    });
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
    has_items_.push_back(false);
}

void Writer::separate() {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (pretty_) newline_indent(has_items_.size());
}

void Writer::close(char c) {
    bool had = has_items_.back();
    has_items_.pop_back();
    if (had && pretty_) newline_indent(has_items_.size());
    out_.push_back(c);
}

void Writer::key(std::string_view k) {
    separate();
    if (plain_run(k, 0, true) == k.size()) {
        append_quoted(out_, k, pretty_ ? std::string_view(": ") : std::string_view(":"));
        return;
    }
    string(k);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
}

void Writer::u64(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::i64(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f32(float v) { out_ += format_f32(v); }
void Writer::f64(double v) { out_ += format_f64(v); }

void Writer::string(std::string_view s) {
    // Most texts are plain throughout and are copied as they stand after a single pass.
    size_t i = plain_run(s, 0, true);
    if (i == s.size()) {
        append_quoted(out_, s, {});
        return;
    }
    out_.push_back('"');
    // Everything before `i` is ASCII, so the text is well-formed exactly when the rest is.
    std::string fixed;
    if (!is_ascii(s.substr(i)) && !valid_utf8(s.substr(i))) {
        fixed = lossy_utf8(s);
        s = fixed;
        i = 0;
    }
    size_t run = 0;
    for (; (i = plain_run(s, i, false)) < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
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
    if (!valid_utf8(s)) fail("path contains invalid UTF-8 characters");
    string(s);
}

}  // namespace jsonrec
