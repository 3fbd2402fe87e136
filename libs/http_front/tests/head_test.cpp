/*
 * Checks the head functions on literal requests: where a head ends, how its body is framed, which
 * heads are refused, and what is handed on. Most cases go through parse_head; the last two tests
 * also take the raw bytes on to fields_as_received and reframed_head, which must differ from the
 * parsed request in the ways shown.
 */
#include <gtest/gtest.h>

#include "http_front/head.hpp"

namespace {

using http_front::Framing;

TEST(Head, EndIsTheFirstBlankLine) {
    EXPECT_EQ(http_front::head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::string::npos);
    EXPECT_EQ(http_front::head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
    EXPECT_EQ(http_front::head_end("GET / HTTP/1.1\nHost: a\n\nbody"), 24u);
}

TEST(Head, FramingDecidedFromTheFields) {
    struct Case {
        const char* fields;
        Framing::Kind kind;
        std::uint64_t length;
    };
    // The length of 314572800 is 300 MiB: parse_head reports it and sets no limit of its own.
    // "Chunked " passes because the value is trimmed and lowered before it is compared.
    const Case cases[] = {
        {"", Framing::Kind::None, 0},
        {"Content-Length: 12\r\n", Framing::Kind::Length, 12},
        {"content-length: 0\r\n", Framing::Kind::Length, 0},
        {"Content-Length: 314572800\r\n", Framing::Kind::Length, 314572800},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", Framing::Kind::Length, 5},
        {"Transfer-Encoding: chunked\r\n", Framing::Kind::Chunked, 0},
        {"Transfer-Encoding: Chunked \r\n", Framing::Kind::Chunked, 0},
        // Two framings together are what request smuggling is made of.
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", Framing::Kind::Invalid, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", Framing::Kind::Invalid, 0},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", Framing::Kind::Invalid, 0},
        {"Content-Length: -1\r\n", Framing::Kind::Invalid, 0},
        {"Content-Length: 12abc\r\n", Framing::Kind::Invalid, 0},
        {"Content-Length: 99999999999999999999999\r\n", Framing::Kind::Invalid, 0},
        {"Content-Length:\r\n", Framing::Kind::Invalid, 0},
        {"Transfer-Encoding: gzip, chunked\r\n", Framing::Kind::Invalid, 0},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", Framing::Kind::Invalid, 0},
    };
    for (const auto& c : cases) {
        const auto head = http_front::parse_head(std::string("POST /x HTTP/1.1\r\n") + c.fields + "\r\n");
        // A head with an invalid framing is still returned, so the refusal has to show in kind.
        // ASSERT stops here rather than let the next lines read an empty optional.
        ASSERT_TRUE(head) << c.fields;
        EXPECT_EQ(head->framing.kind, c.kind) << c.fields;
        EXPECT_EQ(head->framing.length, c.length) << c.fields;
    }
}

TEST(Head, MalformedHeadsAreRefused) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, where a plain literal would be cut short. "Host"
    // and "host" count as the same field, so the last case has two.
    for (const std::string& raw : {"GET /\r\n\r\n"s, "GET  / HTTP/1.1\r\n\r\n"s, "GET / HTTP/2\r\n\r\n"s, "G(T / HTTP/1.1\r\n\r\n"s,
                                  "GET / HTTP/1.1\r\nNo colon\r\n\r\n"s, "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n"s,
                                  "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n"s, "GET / HTTP/1.1\r\n: v\r\n\r\n"s,
                                  // Bytes that end a value or a line early for another reader.
                                  "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n"s, "GET / HTTP/1.1\r\nA: b\r\r\n\r\n"s,
                                  "GET /\r HTTP/1.1\r\n\r\n"s, "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s,
                                  "GET / HTTP/1.1\r\nA: b\x01z\r\n\r\n"s, "GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n"s,
                                  "GET / HTTP/1.1\r\nA\0: b\r\n\r\n"s, "GET /\x01 HTTP/1.1\r\n\r\n"s,
                                  "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n"s})
        EXPECT_FALSE(http_front::parse_head(raw)) << raw;
}

TEST(Head, BareLfLineEndsBlanksAndBytesPastAsciiStayAccepted) {
    // These mark the other side of the refusals above: a tab inside a value and the UTF-8 bytes of
    // an accented letter are no control bytes to refuse.
    for (const char* raw : {"GET / HTTP/1.1\nHost: a\n\n", "GET / HTTP/1.1\r\nA: b\tc \r\n\r\n", "GET / HTTP/1.1\r\nA: caf\xc3\xa9\r\n\r\n"})
        EXPECT_TRUE(http_front::parse_head(raw)) << raw;
}

TEST(Head, RequestAsHandlersSeeItAndFieldsAsReceived) {
    // The escapes differ in effect: %20 becomes a blank in the path, and %2B a plus sign in the
    // token. The blanks around the Host value must go from the parsed request.
    const auto head = http_front::parse_head("POST /ipc/a%20b?window=main&token=t%2B1 HTTP/1.1\r\nHost:  127.0.0.1:80 \r\nAuthorization: Bearer x \r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->request.method, "POST");
    EXPECT_EQ(head->request.path, "/ipc/a b");
    EXPECT_EQ(head->request.get_param_value("token"), "t+1");
    EXPECT_EQ(head->request.get_header_value("host"), "127.0.0.1:80");
    const auto fields = http_front::fields_as_received(head->raw);
    // The blank at the end survives here, although the parsed header has lost it.
    EXPECT_EQ(fields.find("Authorization")->second, "Bearer x ");
}

TEST(Head, ReframedForTheLibraryWithoutFramingOrExpect) {
    const std::string raw = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\nX-A: 1\r\n\r\n";
    const auto head = http_front::parse_head(raw);
    ASSERT_TRUE(head);
    // The new length comes after the kept fields, which stay in their order.
    EXPECT_EQ(http_front::reframed_head(raw, head->framing, 7), "POST /x HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nContent-Length: 7\r\n\r\n");
    // An empty Framing is Kind::None, so no length is added; the bare line feeds come out as CRLF.
    EXPECT_EQ(http_front::reframed_head("GET / HTTP/1.1\nHost: h\n\n", {}, 0), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

}  // namespace
