#include "providers_http/credential_echo.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace providers_http {
namespace {

// Layers of escaping undone: an answer quoting a JSON text that quotes a URL is three.
constexpr int DECODE_LAYERS = 4;

bool is_base64_byte(unsigned char c) { return text::is_ascii_alphanumeric(c) || c == '+' || c == '/' || c == '-' || c == '_' || c == '='; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hex digits at `at`; none when any is missing.
std::optional<std::uint32_t> hex_at(std::string_view s, std::size_t at, std::size_t digits) {
    if (at + digits > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = hex_digit(s[at + i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The named character references that stand for printable ASCII and white space: the only ones a
// key's characters can take.
constexpr std::array<std::pair<std::string_view, char>, 47> NAMED_ENTITIES{{
    {"Tab", '\t'},     {"NewLine", '\n'},  {"nbsp", ' '},     {"excl", '!'},      {"quot", '"'},
    {"QUOT", '"'},     {"num", '#'},       {"dollar", '$'},   {"percnt", '%'},    {"amp", '&'},
    {"AMP", '&'},      {"apos", '\''},     {"lpar", '('},     {"rpar", ')'},      {"ast", '*'},
    {"midast", '*'},   {"plus", '+'},      {"comma", ','},    {"period", '.'},    {"sol", '/'},
    {"colon", ':'},    {"semi", ';'},      {"lt", '<'},       {"LT", '<'},        {"equals", '='},
    {"gt", '>'},       {"GT", '>'},        {"quest", '?'},    {"commat", '@'},    {"lsqb", '['},
    {"lbrack", '['},   {"bsol", '\\'},     {"rsqb", ']'},     {"rbrack", ']'},    {"Hat", '^'},
    {"lowbar", '_'},   {"UnderBar", '_'},  {"grave", '`'},    {"DiacriticalGrave", '`'},
    {"lcub", '{'},     {"lbrace", '{'},    {"verbar", '|'},   {"vert", '|'},      {"VerticalLine", '|'},
    {"rcub", '}'},     {"rbrace", '}'},
}};

// A JSON (or script) escape at `at` (a backslash): its text and length, none for a lone backslash.
std::optional<std::pair<std::string, std::size_t>> backslash_escape(std::string_view s, std::size_t at) {
    if (at + 1 >= s.size()) return std::nullopt;
    const char c = s[at + 1];
    switch (c) {
        case 'n': return std::pair{std::string("\n"), 2};
        case 'r': return std::pair{std::string("\r"), 2};
        case 't': return std::pair{std::string("\t"), 2};
        case 'b': return std::pair{std::string("\b"), 2};
        case 'f': return std::pair{std::string("\f"), 2};
        case 'x':
            if (auto v = hex_at(s, at + 2, 2)) return std::pair{std::string(1, static_cast<char>(*v)), 4};
            return std::nullopt;
        case 'u': {
            auto v = hex_at(s, at + 2, 4);
            if (!v) return std::nullopt;
            std::uint32_t cp = *v;
            std::size_t length = 6;
            // A surrogate pair is one character.
            if (cp >= 0xd800 && cp <= 0xdbff && at + 7 < s.size() && s[at + 6] == '\\' && s[at + 7] == 'u')
                if (auto low = hex_at(s, at + 8, 4); low && *low >= 0xdc00 && *low <= 0xdfff) {
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
                    length = 12;
                }
            std::string out;
            append_utf8(out, cp);
            return std::pair{std::move(out), length};
        }
        default:
            // `\/`, `\"`, `\\` and any other character escaped stand for the character itself.
            if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) return std::pair{std::string(1, c), 2};
            return std::nullopt;
    }
}

// A character reference at `at` (an ampersand): decimal, hex or named.
std::optional<std::pair<std::string, std::size_t>> html_entity(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    if (i < s.size() && s[i] == '#') {
        const bool hex = i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X');
        i += hex ? 2 : 1;
        const std::size_t start = i;
        std::uint32_t cp = 0;
        while (i < s.size() && i - start < 8) {
            const int d = hex ? hex_digit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
            if (d < 0) break;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++i;
        }
        if (i == start || cp > 0x10ffff) return std::nullopt;
        if (i < s.size() && s[i] == ';') ++i;  // browsers take a numeric reference without its semicolon
        std::string out;
        append_utf8(out, cp);
        return std::pair{std::move(out), i - at};
    }
    const auto semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 20) return std::nullopt;
    const auto name = s.substr(i, semi - i);
    for (const auto& [n, c] : NAMED_ENTITIES)
        if (n == name) return std::pair{std::string(1, c), semi + 1 - at};
    return std::nullopt;
}

// One layer of the escapes that servers put on echoed text, undone wherever one stands.
std::string decode_layer(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::optional<std::pair<std::string, std::size_t>> decoded;
        if (s[i] == '\\') {
            decoded = backslash_escape(s, i);
        } else if (s[i] == '&') {
            decoded = html_entity(s, i);
        } else if (s[i] == '%') {
            if (auto v = hex_at(s, i + 1, 2)) decoded = std::pair{std::string(1, static_cast<char>(*v)), std::size_t{3}};
        }
        if (decoded) {
            out += decoded->first;
            i += decoded->second;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Lower-cased; white space dropped (packed) or each run of it made one space (spaced).
std::string fold(std::string_view s, bool packed) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (text::is_ascii_space(c)) {
            if (!packed && (out.empty() || out.back() != ' ')) out += ' ';
        } else {
            out += static_cast<char>(text::ascii_lower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

struct View {
    std::string packed;
    std::string spaced;
};

// The text as it came and with each further layer of escapes undone, folded both ways.
std::vector<View> views_of(std::string_view text) {
    std::vector<View> views;
    std::string layer(text);
    for (int n = 0; n <= DECODE_LAYERS; ++n) {
        views.push_back({fold(layer, true), fold(layer, false)});
        std::string next = decode_layer(layer);
        if (next == layer) break;
        layer = std::move(next);
    }
    return views;
}

std::string base64(std::string_view bytes, bool url_alphabet) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (url_alphabet)
        for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// The part of the secret's base64 that is the same wherever in a longer encoded text the secret
// starts: for each of the three byte offsets, the symbols that hold only the secret's bits.
std::vector<std::string> base64_cores(std::string_view secret) {
    std::vector<std::string> out;
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string padded = std::string(offset, '\0') + std::string(secret);
        const std::size_t first = (8 * offset + 5) / 6;
        const std::size_t end = 8 * (offset + secret.size()) / 6;
        if (end <= first) continue;
        for (const bool url : {false, true}) out.push_back(fold(base64(padded, url).substr(first, end - first), true));
    }
    return out;
}

// A run this long counts wherever it stands.
constexpr std::size_t RUN_CHARS = 8;
// No shorter run counts: half of a secret under 8 characters is 1 to 3 characters, as ordinary as a
// number or a syllable. A secret this short or shorter counts whole only.
constexpr std::size_t MIN_RUN_CHARS = 4;

// The shortest run of a secret of `chars` characters that counts: 8, or half of it when that is
// shorter, never under MIN_RUN_CHARS nor past the whole.
std::size_t shortest_run(std::size_t chars) { return std::min(chars, std::max(MIN_RUN_CHARS, std::min(RUN_CHARS, (chars + 1) / 2))); }

// The byte offset of each character of the text, and its end.
std::vector<std::size_t> char_offsets(std::string_view s) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < s.size(); at += text::decode_at(s, at).length) out.push_back(at);
    out.push_back(s.size());
    return out;
}

// Every run of `chars` consecutive characters of the text (none when it is shorter).
std::vector<std::string_view> runs_of(std::string_view s, std::size_t chars) {
    const auto at = char_offsets(s);
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i + chars < at.size(); ++i) out.push_back(s.substr(at[i], at[i + chars] - at[i]));
    return out;
}

// A letter or digit of any script touches the byte range [from, to) of the text.
bool touches_word(std::string_view s, std::size_t from, std::size_t to) {
    if (to < s.size() && text::is_alphanumeric(text::decode_at(s, to).value)) return true;
    if (from == 0) return false;
    std::size_t lead = from - 1;
    while (lead > 0 && from - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xc0) == 0x80) --lead;
    return text::is_alphanumeric(text::decode_at(s, lead).value);
}

bool stands_alone_in_words(std::string_view haystack, std::string_view needle) {
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        if (!touches_word(haystack, at, at + needle.size())) return true;
    return false;
}

// An occurrence with no base64 symbol beside it.
bool stands_alone_in_base64(std::string_view haystack, std::string_view needle) {
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        const bool before = at > 0 && is_base64_byte(static_cast<unsigned char>(haystack[at - 1]));
        const auto after_at = at + needle.size();
        const bool after = after_at < haystack.size() && is_base64_byte(static_cast<unsigned char>(haystack[after_at]));
        if (!before && !after) return true;
    }
    return false;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// What betrays a secret, folded as the views are.
struct Needles {
    TextSet anywhere;                       // in the packed views, wherever they stand
    std::vector<std::string> alone;         // in the spaced views, with no letter or digit beside them
    std::vector<std::string> alone_base64;  // in the packed views, with no base64 symbol beside them
};

// A run too short to count wherever it stands: itself and its base64 are looked for standing alone.
void add_standing_alone(Needles& n, std::string_view run) {
    const std::string spaced = fold(run, false);
    if (spaced.empty() || spaced.front() == ' ' || spaced.back() == ' ') return;
    n.alone.push_back(spaced);
    for (const bool url : {false, true}) {
        auto full = fold(base64(run, url), true);
        n.alone_base64.push_back(full);
        while (!full.empty() && full.back() == '=') full.pop_back();
        n.alone_base64.push_back(std::move(full));
    }
}

// A run long enough to count wherever it stands: itself, packed, and its base64 at each offset.
void add_anywhere(Needles& n, std::string_view run) {
    auto packed = fold(run, true);
    if (packed.empty()) return;  // white space alone is no part of a secret
    n.anywhere.insert(std::move(packed));
    for (auto& core : base64_cores(run)) n.anywhere.insert(std::move(core));
}

// Every run of the secret that is long enough to betray it; for a secret that only puts a scheme or
// a user name before another listed secret ("Bearer <key>", "<user>:<password>"), the whole of it,
// its runs being looked for through the secret it ends with.
void add_needles(Needles& n, std::string_view secret, bool whole_only) {
    const std::size_t chars = char_offsets(secret).size() - 1;
    if (whole_only) {
        if (chars < RUN_CHARS) add_standing_alone(n, text::trim_ascii_space(secret));
        else add_anywhere(n, secret);
        return;
    }
    const std::size_t shortest = shortest_run(chars);
    for (std::size_t length = shortest; length < RUN_CHARS && length <= chars; ++length)
        for (const auto run : runs_of(secret, length)) add_standing_alone(n, run);
    for (const auto run : runs_of(secret, RUN_CHARS)) add_anywhere(n, run);
}

// Whether a text holds one of the needles: each of the text's windows of a needle's length looked up,
// as a long secret has hundreds of runs.
bool holds_any(std::string_view text, const TextSet& needles) {
    std::set<std::size_t> lengths;
    for (const auto& needle : needles) lengths.insert(needle.size());
    for (const auto length : lengths)
        for (std::size_t at = 0; at + length <= text.size(); ++at)
            if (needles.contains(text.substr(at, length))) return true;
    return false;
}

bool found(const std::vector<View>& views, const Needles& n) {
    for (const auto& v : views) {
        if (holds_any(v.packed, n.anywhere)) return true;
        for (const auto& needle : n.alone)
            if (stands_alone_in_words(v.spaced, needle)) return true;
        for (const auto& needle : n.alone_base64)
            if (stands_alone_in_base64(v.packed, needle)) return true;
    }
    return false;
}

// Whether the secret is another listed secret with a scheme or a user name put before it.
bool prefixes_another(std::string_view secret, std::span<const std::string> secrets) {
    for (const auto& other : secrets) {
        if (other.empty() || other.size() >= secret.size() || !secret.ends_with(other)) continue;
        const char separator = secret[secret.size() - other.size() - 1];
        if (separator == ' ' || separator == ':') return true;
    }
    return false;
}

}  // namespace

bool repeats_credential(std::string_view text, std::span<const std::string> secrets) {
    if (text.empty() || secrets.empty()) return false;
    Needles needles;
    for (const auto& secret : secrets) add_needles(needles, secret, prefixes_another(secret, secrets));
    return found(views_of(text), needles);
}

std::string withhold_credential_echo(std::string text, std::span<const std::string> secrets) {
    if (repeats_credential(text, secrets)) return std::string(CREDENTIAL_WITHHELD);
    return text;
}

}  // namespace providers_http
