#pragma once
// Request framings that two readers of HTTP/1.1 could split differently (where a chunk or a field
// ends), each of which a server of ours must refuse with 400 before any handler runs.
#include <string>
#include <vector>

namespace testing_support {

struct AmbiguousFraming {
    std::string what;
    std::string wire;
};

// START is a request line and the fields the server needs to take the request (Host, credentials),
// each line ended by CRLF; every case adds its own fields and a small body.
inline std::vector<AmbiguousFraming> ambiguous_framings(const std::string& start) {
    using namespace std::string_literals;
    const std::string chunked = start + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string sized = "Content-Length: 2\r\n\r\nab";
    return {
        {"text after the chunk size", chunked + "2 xy\r\nab\r\n0\r\n\r\n"},
        {"21 hex digits", chunked + "000000000000000000002\r\nab\r\n0\r\n\r\n"},
        {"chunk line ended by a bare LF", chunked + "2\nab\r\n0\r\n\r\n"},
        {"chunk data ended by a bare LF", chunked + "2\r\nab\n0\r\n\r\n"},
        {"bare CR in a chunk line", chunked + "2\r;x\r\nab\r\n0\r\n\r\n"},
        {"trailer without a colon", chunked + "2\r\nab\r\n0\r\nno colon\r\n\r\n"},
        {"NUL in a trailer", chunked + "2\r\nab\r\n0\r\nX-T: a\0b\r\n\r\n"s},
        {"bare CR in a value", start + "X-A: a\rb\r\n" + sized},
        {"NUL in a value", start + "X-A: a\0b\r\n"s + sized},
        {"control byte in a name", start + "X\x01: a\r\n" + sized},
        {"second Host", start + "Host: other.example\r\n" + sized},
    };
}

}  // namespace testing_support
