/*
 * Turns the bytes at the start of a connection into a checked request head, and writes a head back
 * out in the form the HTTP library is to read. head_end finds where the head stops, and parse_head
 * checks the bytes up to there, fills the library's request and keeps a copy of the raw bytes.
 * fields_as_received and reframed_head split such raw bytes again with the same lines_of, but
 * check nothing themselves, so they count on a head that parse_head has accepted.
 */
#include "http_front/head.hpp"

#include "http_front/httplib_version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "field_syntax.hpp"
#include "text/unicode.hpp"

namespace http_front {
namespace {

using syntax::token_char;

bool same_name(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The lines of a head, each without its line ending; the blank line ends them.
std::vector<std::string_view> lines_of(std::string_view raw) {
    // The views point into RAW, so its bytes must outlive the result.
    std::vector<std::string_view> out;
    while (!raw.empty()) {
        const auto end = raw.find('\n');
        std::string_view line = raw.substr(0, end);
        // A last line without a line feed still counts as a line.
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        // Only one CR goes: "A: b\r\r\n" leaves "A: b\r", which parse_head then refuses.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        out.push_back(line);
    }
    return out;
}

std::string_view field_name(std::string_view line) { return line.substr(0, line.find(':')); }

// REQ is written only after the three parts have passed their checks, so a refused line leaves it
// untouched.
bool parse_request_line(std::string_view line, httplib::Request& req) {
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    // One space only, as in "GET /", means that a part is missing.
    if (first == std::string_view::npos || first == last) return false;
    const std::string_view method = line.substr(0, first);
    // Cutting at the first and last space leaves extra spaces inside the target: "GET  / HTTP/1.1"
    // gives " /", which the check for bytes above 0x20 refuses.
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (method.empty() || !std::ranges::all_of(method, token_char)) return false;
    if (target.empty() || !std::ranges::all_of(target, [](unsigned char c) { return c > 0x20 && c != 0x7F; })) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    req.method = std::string(method);
    req.target = std::string(target);
    req.version = std::string(version);
    // The query is split off before decoding, so an escaped %3F stays in the path.
    // "/ipc/a%20b?window=main" gives the path "/ipc/a b", while req.target keeps the escapes.
    const auto query = target.find('?');
#if TAMSU_HTTPLIB_SPLIT_WAITS
    req.path = httplib::decode_path_component(std::string(target.substr(0, query)));
#else
    req.path = httplib::detail::decode_url(std::string(target.substr(0, query)), false);
#endif
    if (query != std::string_view::npos) httplib::detail::parse_query_text(std::string(target.substr(query + 1)), req.params);
    return true;
}

// The lookups ignore case, as the library's header map does. The values come from parse_head
// already trimmed.
Framing framing_of(const httplib::Headers& headers) {
    const auto lengths = headers.equal_range("Content-Length");
    const auto codings = headers.equal_range("Transfer-Encoding");
    const bool has_length = lengths.first != lengths.second;
    const bool has_coding = codings.first != codings.second;
    // Either may be a smuggler's: the two framings together are never served.
    if (has_length && has_coding) return {Framing::Kind::Invalid, 0, "both Content-Length and Transfer-Encoding"};
    if (has_coding) {
        // A repeated Transfer-Encoding is turned into an empty value, so the comparison below
        // refuses it too.
        const std::string value = text::ascii_lower(std::next(codings.first) == codings.second ? codings.first->second : std::string());
        if (value != "chunked") return {Framing::Kind::Invalid, 0, "unsupported Transfer-Encoding"};
        return {Framing::Kind::Chunked, 0, {}};
    }
    if (!has_length) return {};
    std::optional<std::uint64_t> length;
    for (auto it = lengths.first; it != lengths.second; ++it) {
        const std::string& text = it->second;
        std::uint64_t value = 0;
        // from_chars takes neither sign nor blank for an unsigned value, so "-1" fails at once.
        // "12abc" stops before the end, and a number past 64 bits sets ec. Repeated fields pass
        // only if they agree: 5 and 5 give 5, 5 and 6 are invalid.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (length && *length != value))
            return {Framing::Kind::Invalid, 0, "invalid Content-Length"};
        length = value;
    }
    return {Framing::Kind::Length, *length, {}};
}

}  // namespace

// Returns the offset just past the blank line, or npos while more bytes are needed. A buffer that
// stops between the CR and LF of the blank line is still npos.
std::size_t head_end(std::string_view bytes) {
    // Lines may end in a bare LF, as the HTTP library accepts.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        const std::size_t next = at + 1;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
        if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n') return next + 2;
    }
    return std::string_view::npos;
}

// An invalid framing does not make this fail: the head comes back with Kind::Invalid and a reason,
// so the caller must look at framing before it reads a body.
std::optional<Head> parse_head(std::string_view raw) {
    Head head;
    const auto lines = lines_of(raw);
    if (lines.empty() || !parse_request_line(lines.front(), head.request)) return std::nullopt;
    // A CR is only ever part of a line end: one anywhere else may end the line for another reader.
    if (std::ranges::any_of(lines, [](std::string_view line) { return line.find('\r') != std::string_view::npos; })) return std::nullopt;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A folded line (leading blank), a name with blanks or a control byte in the value is refused,
        // as HTTP/1.1 asks of a server.
        if (!syntax::is_field_line(line)) return std::nullopt;
        const auto colon = line.find(':');
        // emplace keeps repeated fields side by side, which the Host count and framing_of below
        // depend on.
        head.request.headers.emplace(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }
    // Two Host fields leave which one names the target to whoever reads the request.
    if (head.request.get_header_value_count("Host") > 1) return std::nullopt;
    head.framing = framing_of(head.request.headers);
    head.raw = std::string(raw);
    return head;
}

// Unlike parse_head, this leaves blanks at the end of a value: "Authorization: Bearer x " gives
// "Bearer x ".
httplib::Headers fields_as_received(std::string_view raw) {
    httplib::Headers out;
    const auto lines = lines_of(raw);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = lines[i].substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        out.emplace(std::string(lines[i].substr(0, colon)), std::string(value));
    }
    return out;
}

// BODY_SIZE is the length of the body as the library will read it, so a chunked request goes on
// with a plain Content-Length.
std::string reframed_head(std::string_view raw, const Framing& framing, std::size_t body_size) {
    const auto lines = lines_of(raw);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view name = field_name(lines[i]);
        // The request line at index 0 is kept whatever it looks like. The old framing fields must
        // go, or they would stand beside the new length.
        if (i > 0 && (same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding") || same_name(name, "Expect"))) continue;
        out.append(lines[i]).append("\r\n");
    }
    // Without a framing there is no length line, and BODY_SIZE is ignored.
    if (framing.kind != Framing::Kind::None) out += "Content-Length: " + std::to_string(body_size) + "\r\n";
    out += "\r\n";
    return out;
}

}  // namespace http_front
