/*
 * Reads JSON by moving one index forward through bytes it does not own, checking the grammar as it
 * goes. peek skips whitespace and classifies the next value by its first byte; the matching read
 * or enter method relies on that byte, so it must follow peek. next_element and next_key handle
 * commas and stop before the closing bracket, which the leave methods consume while returning the
 * nesting level taken on entry. Strings and numbers try a cheap path before the general one.
 * Failures are thrown, with line and column worked out only then.
 */
#include "jsonrec/stream_in.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "jsonrec/messages.hpp"
#include "jsonrec/utf8.hpp"
#include "text/utf8.hpp"

namespace jsonrec {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of plain string bytes at `p` (none of them a quote, a backslash or a
// control character), looked at sixteen bytes at a time; the last few bytes before the end of the
// text are left to the caller's byte loop. Sets `non_ascii` when a byte of the run is 0x80 or above.
std::size_t plain_run(const char* p, std::size_t n, bool& non_ascii) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below_space = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // min(v, 0x1F) equals v exactly for bytes 0 to 0x1F. SSE2 compares bytes as signed, so a
        // plain less-than would also catch those from 0x80 up.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (const unsigned at = static_cast<unsigned>(_mm_movemask_epi8(stop)); at != 0) {
            // Keeps only the bits below the stop: a stop at byte 5 gives the mask 0x1F. A
            // non-ASCII byte after the closing quote must not mark this string.
            const unsigned before = (1u << __builtin_ctz(at)) - 1;
            non_ascii |= (high & before) != 0;
            return i + static_cast<std::size_t>(__builtin_ctz(at));
        }
        non_ascii |= high != 0;
    }
#endif
    // Without SSE2 this is 0, and the caller's byte loop does the whole job.
    return i;
}

// The length of the run of whitespace at `p`, sixteen bytes at a time; like plain_run, it leaves the
// last few bytes to the caller.
std::size_t ws_run(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'),
                  cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, newline)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
        // The mask covers sixteen bits, and the complement sets the upper ones too; unless they
        // are cut off, a block of pure whitespace would look like the end of the run.
        const unsigned not_ws = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
        if (not_ws != 0) return i + static_cast<std::size_t>(__builtin_ctz(not_ws));
    }
#endif
    return i;
}

// Converts number text whose syntax has already been checked. 1e400 sets `overflow`, while 1e-400
// is accepted and rounds to zero.
double parse_double_text(const char* first, const char* last, bool& overflow) {
    double v = 0;
    auto r = std::from_chars(first, last, v);
    overflow = false;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports underflow the same way; the C library tells the two apart.
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod needs a terminating NUL, which the input bytes do not have at this point. The
        // fixed "C" locale keeps the decimal separator a point whatever the process has set.
        std::string text(first, last);
        v = strtod_l(text.c_str(), nullptr, c_locale);
        overflow = std::isinf(v);
    }
    return v;
}

}  // namespace

size_t StreamIn::ws_end(size_t pos) const {
    pos += ws_run(b_ + pos, n_ - pos);
    while (pos < n_) {
        const char c = b_[pos];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++pos;
    }
    return pos;
}

void StreamIn::fail_at(size_t consumed, std::string message) const {
    size_t line = 1, column = 0;
    for (size_t k = 0; k < consumed && k < n_; ++k) {
        if (b_[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    throw Failure{fmt::format("{} at line {} column {}", message, line, column), true};
}

void StreamIn::rethrow_positioned(const Failure& f) const {
    // A failure that already has a position goes on unchanged, so the place nearest the fault is
    // kept and no second suffix is added.
    if (f.positioned) throw f;
    fail_here(f.message);
}

// Consumes whitespace but nothing of the value. Only the first byte is judged, so "nope" is
// reported as Null here and fails in read_null.
Kind StreamIn::peek() {
    skip_ws();
    if (i_ >= n_) return Kind::End;
    switch (b_[i_]) {
        case 'n': return Kind::Null;
        case 't': return Kind::True;
        case 'f': return Kind::False;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Kind::Number;
        default: return Kind::Invalid;
    }
}

void StreamIn::parse_ident(std::string_view rest) {
    for (char c : rest) {
        if (i_ >= n_) fail_here("EOF while parsing a value");
        // The wrong byte is consumed before failing, so the column includes it: "nulx" fails at
        // column 4.
        if (b_[i_++] != c) fail_here("expected ident");
    }
}

void StreamIn::read_null() {
    ++i_;
    parse_ident("ull");
}

bool StreamIn::read_bool() {
    // Relies on peek having returned True or False: whatever is not a "t" is read as "false".
    if (b_[i_] == 't') {
        ++i_;
        parse_ident("rue");
        return true;
    }
    ++i_;
    parse_ident("alse");
    return false;
}

Number StreamIn::read_number() {
    bool positive = true;
    if (b_[i_] == '-') {
        positive = false;
        ++i_;
    }
    return parse_integer(positive);
}

// The digits are walked with a local index: the text is read through a char pointer, which may alias
// the member, so a loop on the member stores it back at every byte.
Number StreamIn::parse_integer(bool positive) {
    // Points at the minus sign when there is one; parse_float_text steps over it again if the text
    // has to be converted whole.
    size_t start = positive ? i_ : i_ - 1;
    if (i_ >= n_) fail_here("EOF while parsing a value");
    size_t i = i_;
    char c = b_[i++];
    if (c == '0') {
        i_ = i;
        // A leading zero must stand alone before the point or exponent, so "01" is refused at its
        // second digit.
        if (i < n_ && is_digit(b_[i])) fail_peek("invalid number");
        return parse_after_significand(positive, 0, start);
    }
    if (c < '1' || c > '9') {
        i_ = i;
        fail_here("invalid number");
    }
    uint64_t significand = static_cast<uint64_t>(c - '0');
    while (i < n_ && is_digit(b_[i])) {
        uint64_t digit = static_cast<uint64_t>(b_[i] - '0');
        // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a further 5
        // gives exactly UINT64_MAX and passes, while a 6 goes to the float path.
        if (significand > (UINT64_MAX - digit) / 10) {
            // Too large for 64 bits: the whole number becomes a float.
            while (i < n_ && is_digit(b_[i])) ++i;
            i_ = i;
            return parse_float_text(positive, start);
        }
        ++i;
        significand = significand * 10 + digit;
    }
    i_ = i;
    return parse_after_significand(positive, significand, start);
}

// A number with a point, no exponent, at most 22 digits after the point and all its digits within
// 53 bits is the quotient of two doubles held exactly, which the division rounds correctly: the same
// value as the full conversion, without it. Leaves the reader where it was when the number is not one.
bool StreamIn::short_decimal(uint64_t significand, double& out) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr uint64_t kExact = uint64_t{1} << 53;
    size_t i = i_ + 1;  // past the "."
    size_t digits = 0;
    while (i < n_ && is_digit(b_[i])) {
        const uint64_t digit = static_cast<uint64_t>(b_[i] - '0');
        // The integer part is already in `significand`, so the 53-bit limit covers the digits on
        // both sides of the point. Returning early is harmless, as only the local index has moved.
        if (significand > (kExact - digit) / 10 || ++digits > 22) return false;
        significand = significand * 10 + digit;
        ++i;
    }
    // A missing fraction or an exponent is left to the general path, which also raises the syntax
    // errors.
    if (digits == 0 || (i < n_ && (b_[i] == 'e' || b_[i] == 'E'))) return false;
    // For 12.5 this is 125 / 10.
    out = static_cast<double>(significand) / kPowers[digits];
    i_ = i;
    return true;
}

Number StreamIn::parse_after_significand(bool positive, uint64_t significand, size_t start) {
    if (i_ < n_ && (b_[i_] == '.' || b_[i_] == 'e' || b_[i_] == 'E')) {
        double v = 0;
        if (b_[i_] != '.' || !short_decimal(significand, v)) return parse_float_text(positive, start);
        Number n;
        n.type = Number::Type::F64;
        n.f = positive ? v : -v;
        return n;
    }
    Number n;
    if (positive) {
        n.type = Number::Type::U64;
        n.u = significand;
        return n;
    }
    // Negating as unsigned wraps without undefined behaviour. 9223372036854775808 becomes the
    // lowest int64 and stays an integer; one more wraps to a positive value and becomes a float.
    // Zero also lands there, which keeps the sign of "-0".
    int64_t neg = static_cast<int64_t>(0 - significand);
    if (neg >= 0) {  // below i64's range, or "-0"
        n.type = Number::Type::F64;
        n.f = -static_cast<double>(significand);
        return n;
    }
    n.type = Number::Type::I64;
    n.i = neg;
    return n;
}

// Checks the syntax and moves the index past the fraction and exponent; the value itself is
// converted later from the whole text. At least one digit is required after the point and after
// the exponent mark.
void StreamIn::scan_decimal_and_exponent() {
    if (i_ < n_ && b_[i_] == '.') {
        ++i_;
        bool any = false;
        while (i_ < n_ && is_digit(b_[i_])) {
            ++i_;
            any = true;
        }
        if (!any) {
            if (i_ < n_) fail_peek("invalid number");
            fail_peek("EOF while parsing a value");
        }
    }
    if (i_ < n_ && (b_[i_] == 'e' || b_[i_] == 'E')) {
        ++i_;
        if (i_ < n_ && (b_[i_] == '+' || b_[i_] == '-')) ++i_;
        if (i_ >= n_) fail_here("EOF while parsing a value");
        if (!is_digit(b_[i_++])) fail_here("invalid number");
        while (i_ < n_ && is_digit(b_[i_])) ++i_;
    }
}

Number StreamIn::parse_float_text(bool positive, size_t start) {
    // An integer too large for 64 bits arrives here with neither point nor exponent, and then this
    // moves nothing.
    scan_decimal_and_exponent();
    bool overflow = false;
    // The sign is left out of the conversion and applied to the result, so a negative zero keeps
    // its sign.
    const char* first = b_ + start + (positive ? 0 : 1);
    double v = parse_double_text(first, b_ + i_, overflow);
    if (overflow || std::isinf(v)) fail_here("number out of range");
    Number n;
    n.type = Number::Type::F64;
    n.f = positive ? v : -v;
    return n;
}

unsigned StreamIn::hex4() {
    if (n_ - i_ < 4) {
        // Moves to the end so that the error is placed where the text stops, not at the start of
        // the cut-off escape.
        i_ = n_;
        fail_here("EOF while parsing a string");
    }
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        char c = b_[i_++];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            fail_here("invalid escape");
        v = v * 16 + d;
    }
    return v;
}

// Called with the index just after the "u". A low surrogate on its own is refused, and a high one
// must be followed at once by an escaped low one, so what is appended is always a valid code
// point. With a null `out` the escape is only checked.
void StreamIn::unicode_escape(std::string* out) {
    unsigned n = hex4();
    if (n >= 0xDC00 && n <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        if (out) append_utf8(*out, n);
        return;
    }
    if (i_ >= n_) fail_here("EOF while parsing a string");
    if (b_[i_] != '\\') {
        ++i_;
        fail_here("unexpected end of hex escape");
    }
    ++i_;
    if (i_ >= n_) fail_here("EOF while parsing a string");
    if (b_[i_] != 'u') {
        ++i_;
        fail_here("unexpected end of hex escape");
    }
    ++i_;
    unsigned n2 = hex4();
    if (n2 < 0xDC00 || n2 > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
    // 0x10000 makes U+1F600.
    unsigned cp = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    if (out) append_utf8(*out, cp);
}

// The end of the run of plain string bytes from `pos`: the next quote, backslash or control character,
// or the end of the text. Sets `non_ascii` when a byte of the run is 0x80 or above.
size_t StreamIn::plain_end(size_t pos, bool& non_ascii) const {
    pos += plain_run(b_ + pos, n_ - pos, non_ascii);
    while (pos < n_) {
        unsigned char c = static_cast<unsigned char>(b_[pos]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++pos;
    }
    return pos;
}

// Reads the rest of a string after its opening quote; out == nullptr only checks it. A string without
// escapes is copied once; one with escapes is built in a buffer kept for it and then copied once.
void StreamIn::string_body(std::string* out) {
    // Start of the bytes passed over but not yet copied; it is reset after each escape.
    size_t run = i_;
    bool non_ascii = false;
    std::string* into = out;
    for (;;) {
        i_ = plain_end(i_, non_ascii);
        if (i_ >= n_) fail_here("EOF while parsing a string");
        char c = b_[i_];
        // True only at the first escape. Nothing has been appended to `out` by then, so the whole
        // string can be built in the buffer from here on.
        if (out && into == out && c == '\\') {
            unescaped_.clear();
            into = &unescaped_;
        }
        if (into) into->append(b_ + run, i_ - run);
        if (c == '"') {
            ++i_;
            break;
        }
        if (c != '\\') {
            ++i_;
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++i_;
        if (i_ >= n_) fail_here("EOF while parsing a string");
        char e = b_[i_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': unicode_escape(into); break;
            default: fail_here("invalid escape");
        }
        // Zero means unicode_escape has already appended its own result; none of the one-letter
        // escapes decodes to zero.
        if (plain && into) into->push_back(plain);
        run = i_;
    }
    // Only raw bytes can be ill-formed, since the escapes append valid code points, so pure ASCII
    // input skips this check. The index is past the closing quote by now, and the error is placed
    // there.
    if (non_ascii && out && !text::valid_utf8(*into)) fail_here("invalid unicode code point");
    if (into != out) out->assign(*into);
}

// A key after its opening quote: a plain ASCII key is a view of the text, any other is read as a string.
std::string_view StreamIn::key_body() {
    const size_t start = i_;
    bool non_ascii = false;
    const size_t end = plain_end(start, non_ascii);
    if (end < n_ && b_[end] == '"' && !non_ascii) {
        i_ = end + 1;
        return {b_ + start, end - start};
    }
    // The index has not moved yet, so string_body reads the key again from its first byte. The
    // buffer must be empty, because string_body appends when there are no escapes.
    key_.clear();
    string_body(&key_);
    return key_;
}

void StreamIn::read_string(std::string& out) {
    ++i_;
    out.clear();
    string_body(&out);
}

void StreamIn::enter_array() {
    // Counts down from 128, so 127 containers may be open at once and entering the 128th fails.
    // The leave methods give the level back.
    if (--depth_ == 0) fail_peek("recursion limit exceeded");
    ++i_;
}

void StreamIn::enter_object() {
    if (--depth_ == 0) fail_peek("recursion limit exceeded");
    ++i_;
}

bool StreamIn::next_element(bool& first) {
    skip_ws();
    if (i_ >= n_) fail_peek("EOF while parsing a list");
    char c = b_[i_];
    // The bracket stays in place for leave_array, which must still be called to consume it and
    // return the level.
    if (c == ']') return false;
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `]`");
        ++i_;
        skip_ws();
    }
    first = false;
    if (i_ >= n_) fail_peek("EOF while parsing a value");
    // Reached only after a comma, as in "[1,]"; an empty list has already returned above.
    if (b_[i_] == ']') fail_peek("trailing comma");
    return true;
}

void StreamIn::leave_array() {
    skip_ws();
    if (i_ >= n_) fail_peek("EOF while parsing a list");
    char c = b_[i_];
    if (c == ']') {
        ++i_;
        leave_with_depth();
        return;
    }
    // A caller that stops before the list is finished ends up here: after two elements of
    // "[1,2,3]" the error is trailing characters, while "[1,2,]" is told apart as a trailing
    // comma.
    if (c == ',') {
        ++i_;
        skip_ws();
        if (i_ < n_ && b_[i_] == ']') fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
}

bool StreamIn::next_key(bool& first, std::string_view& key) {
    skip_ws();
    if (i_ >= n_) fail_peek("EOF while parsing an object");
    char c = b_[i_];
    // As with lists, the closing brace is left for leave_object.
    if (c == '}') return false;
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++i_;
        skip_ws();
    }
    first = false;
    if (i_ >= n_) fail_peek("EOF while parsing a value");
    c = b_[i_];
    if (c == '"') {
        ++i_;
        // Stops right after the closing quote; the caller has to call colon before reading the
        // value.
        key = key_body();
        return true;
    }
    if (c == '}') fail_peek("trailing comma");
    fail_peek("key must be a string");
}

void StreamIn::colon() {
    skip_ws();
    if (i_ >= n_) fail_peek("EOF while parsing an object");
    if (b_[i_] != ':') fail_peek("expected `:`");
    ++i_;
}

void StreamIn::leave_object() {
    skip_ws();
    if (i_ >= n_) fail_peek("EOF while parsing an object");
    char c = b_[i_];
    if (c == '}') {
        ++i_;
        leave_with_depth();
        return;
    }
    if (c == ',') fail_peek("trailing comma");
    fail_peek("trailing characters");
}

// Balances an earlier enter_object. Its errors use fail_here, so unlike leave_object the column
// does not include the unexpected byte.
void StreamIn::leave_enum_object() {
    skip_ws();
    if (i_ >= n_) fail_here("EOF while parsing an object");
    if (b_[i_] != '}') fail_here("expected value");
    ++i_;
    leave_with_depth();
}

// Each outer pass reads a scalar or opens a container, and the inner loop then deals with closing
// brackets and commas until another value is due. Nesting is tracked on the heap instead of by
// recursion, so deep input does not use up the call stack.
void StreamIn::skip_value() {
    std::vector<char> stack;  // enclosing brackets; no budget for values nobody reads
    for (;;) {
        skip_ws();
        if (i_ >= n_) fail_peek("EOF while parsing a value");
        char c = b_[i_];
        bool opened = false;
        switch (c) {
            case 'n': ++i_; parse_ident("ull"); break;
            case 't': ++i_; parse_ident("rue"); break;
            case 'f': ++i_; parse_ident("alse"); break;
            case '"': ++i_; string_body(nullptr); break;
            case '[':
            case '{':
                ++i_;
                stack.push_back(c);
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    // The number is still converted, so one that is out of range, such as 1e400,
                    // fails even though its value is dropped.
                    read_number();
                    break;
                }
                fail_peek("expected value");
        }
        // Right after an opening bracket only a first item or the matching close may come; a comma
        // is allowed once an item is complete.
        bool accept_comma = !opened;
        if (!opened && stack.empty()) return;
        for (;;) {
            skip_ws();
            char frame = stack.back();
            if (i_ >= n_) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            char d = b_[i_];
            if (d == ',' && accept_comma) {
                ++i_;
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++i_;
                stack.pop_back();
                if (stack.empty()) return;
                accept_comma = true;
                // The container just closed is itself a finished item of the one around it, so a
                // row such as "]]}" is handled without leaving this loop.
                continue;
            }
            if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        // In an object, a key and colon must be consumed before the outer loop can read the next
        // value. This serves both the first member and those after a comma.
        if (stack.back() == '{') {
            skip_ws();
            if (i_ >= n_) fail_peek("EOF while parsing an object");
            if (b_[i_] != '"') fail_peek("key must be a string");
            ++i_;
            string_body(nullptr);
            colon();
        }
    }
}

Node StreamIn::read_node() {
    Node node;
    // The failing cases do not return, so they cannot fall through. Recursion for nested values is
    // bounded by the budget that the enter methods take.
    switch (peek()) {
        case Kind::End: fail_peek("EOF while parsing a value");
        case Kind::Invalid: fail_peek("expected value");
        case Kind::Null: read_null(); break;
        case Kind::True:
        case Kind::False:
            node.type = Node::Type::Bool;
            node.b = read_bool();
            break;
        case Kind::Number: {
            Number n = read_number();
            switch (n.type) {
                case Number::Type::U64: node.type = Node::Type::U64; node.u = n.u; break;
                case Number::Type::I64: node.type = Node::Type::I64; node.i = n.i; break;
                case Number::Type::F64: node.type = Node::Type::F64; node.f = n.f; break;
            }
            break;
        }
        case Kind::String:
            node.type = Node::Type::String;
            read_string(node.s);
            break;
        case Kind::Array: {
            node.type = Node::Type::Array;
            enter_array();
            bool first = true;
            while (next_element(first)) node.arr.push_back(read_node());
            leave_array();
            break;
        }
        case Kind::Object: {
            node.type = Node::Type::Object;
            enter_object();
            bool first = true;
            std::string_view key;
            while (next_key(first, key)) {
                // Copied before the value is read: the view may point into `key_`, which a key
                // inside the value can overwrite.
                std::string owned(key);
                colon();
                node.obj.emplace_back(std::move(owned), read_node());
            }
            leave_object();
            break;
        }
    }
    return node;
}

void StreamIn::finish() {
    skip_ws();
    // Whitespace after the value is accepted, but a second value is refused at its first byte.
    if (i_ < n_) fail_peek("trailing characters");
}

// Scalars are read in full, so a malformed one raises its own syntax error first and the position
// falls after the value. Lists and objects are not entered: for "5" the column is 1, for "[1]" it
// is 0.
void StreamIn::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case Kind::End: fail_peek("EOF while parsing a value");
        case Kind::Invalid: fail_peek("expected value");
        case Kind::Null: read_null(); found = msg::unexpected_null(); break;
        case Kind::True:
        case Kind::False: found = msg::unexpected_bool(read_bool()); break;
        case Kind::Number: {
            Number n = read_number();
            found = n.type == Number::Type::U64   ? msg::unexpected_unsigned(n.u)
                    : n.type == Number::Type::I64 ? msg::unexpected_signed(n.i)
                                                  : msg::unexpected_float(n.f);
            break;
        }
        case Kind::String: {
            std::string s;
            read_string(s);
            found = msg::unexpected_string(s);
            break;
        }
        case Kind::Array: found = msg::unexpected_seq(); break;
        case Kind::Object: found = msg::unexpected_map(); break;
    }
    fail_here(msg::invalid_type(found, expected));
}

}  // namespace jsonrec
