#pragma once
// Answers the front writes itself (refusals decided from a head), and the one way handlers set a body
// that the HTTP library must not compress.
#include <httplib.h>

#include <string>

namespace http_front {

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type;  // none when empty
    httplib::Headers headers;
};

// The answer as it goes on the wire; CLOSE adds "Connection: close".
std::string answer_bytes(const Answer& answer, bool close);

// BODY sent as it is: given a whole body, the HTTP library compresses it for any client that accepts
// gzip or brotli, which costs time on 127.0.0.1 and which the MCP endpoint must not do at all. A body
// of known length from a provider goes out unchanged.
void set_uncompressed_content(httplib::Response& res, std::string body, const std::string& type);

}  // namespace http_front
