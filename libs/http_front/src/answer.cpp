/*
 * Writes the front's own answers as HTTP/1.1 bytes, outside the HTTP library, and gives handlers a
 * way to hand the library a body that it streams as it lies.
 */
#include "http_front/answer.hpp"

#include <memory>

namespace http_front {
namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

}  // namespace

std::string answer_bytes(const Answer& answer, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    // The body comes last so that send_answer can cut it off the end for a HEAD request and still
    // announce its Content-Length.
    out += answer.body;
    return out;
}

void set_uncompressed_content(httplib::Response& res, std::string body, const std::string& type) {
    if (body.empty()) return res.set_content(std::move(body), type);
    auto shared = std::make_shared<const std::string>(std::move(body));
    // The library calls this while writing the answer, after the handler has returned, so the
    // lambda shares ownership of the body; copying the lambda copies no bytes.
    res.set_content_provider(shared->size(), type, [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
    });
}

}  // namespace http_front
