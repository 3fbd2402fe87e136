#pragma once
// A request's line and header fields as the front reads them before any body: all a server decides on.
#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http_front {

// How a request says its body is framed.
struct Framing {
    enum class Kind { None, Length, Chunked, Invalid };
    Kind kind = Kind::None;
    std::uint64_t length = 0;  // Length only
    std::string why;           // Invalid only
};

struct Head {
    // Method, target, decoded path, query parameters, version and header fields (values trimmed), as
    // the HTTP library gives them to its handlers.
    httplib::Request request;
    Framing framing;
    // The bytes as received, from the request line to the blank line.
    std::string raw;
};

// Where the head ends in BYTES (just past its blank line), or npos while it is incomplete.
std::size_t head_end(std::string_view bytes);
// The head in RAW (as head_end cut it); nullopt when the request line or a field line is malformed.
std::optional<Head> parse_head(std::string_view raw);
// The header fields of RAW as received: names matched without case, values with only the blanks
// before them removed (a trailing blank stays part of the value).
httplib::Headers fields_as_received(std::string_view raw);
// RAW without its framing and Expect fields, and with "Content-Length: BODY_SIZE" when the request
// has a body: the request the HTTP library reads again, whatever framing it came in.
std::string reframed_head(std::string_view raw, const Framing& framing, std::size_t body_size);

}  // namespace http_front
