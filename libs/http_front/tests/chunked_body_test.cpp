/*
 * Checks ChunkedBody by feeding it whole wire texts in pieces of a chosen size and comparing the
 * final state, the decoded body and the number of bytes taken. Both tests go through decode, which
 * carries the unread position from one feed to the next. The first test covers bodies that must
 * decode the same however they are cut, the second those that must be refused.
 */
#include <gtest/gtest.h>

#include "http_front/chunked_body.hpp"

namespace {

using http_front::ChunkedBody;
using State = ChunkedBody::State;

struct Outcome {
    State state;
    std::string body;
    std::size_t used;
};

// Feeds WIRE in pieces of STEP bytes until the body ends or fails.
Outcome decode(const std::string& wire, std::size_t step, std::size_t limit = 1024) {
    ChunkedBody chunked(limit, 64);
    Outcome out{State::More, {}, 0};
    // The loop relies on feed taking at least one byte whenever it stays at More; otherwise it
    // would not end.
    while (out.used < wire.size() && out.state == State::More) {
        std::size_t used = 0;
        // Each piece starts at out.used, so bytes that feed left are offered again. The body
        // gathers in the same string over the calls.
        out.state = chunked.feed(std::string_view(wire).substr(out.used, step), used, out.body);
        out.used += used;
    }
    return out;
}

TEST(ChunkedBody, DecodesWhateverPiecesTheWireComesIn) {
    struct Case {
        std::string wire;
        std::string body;
    };
    // Sizes are hexadecimal, so "A" announces ten bytes. Sixteen digits are still accepted, as are
    // blanks before the extension or the line end.
    const Case cases[] = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"5;name=value\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", "hello"},
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"0000000000000003 ; a=b;c\r\nabc\r\n0 \r\nX-T: 1\r\n\r\n", "abc"},
        {"0\r\n\r\n", ""},
    };
    for (const auto& c : cases)
        for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.wire.size()}) {
            // NEXT stands for bytes of a following request, which must be left unread. A step of 1
            // also splits each CR from its LF.
            const auto out = decode(c.wire + "NEXT", step);
            EXPECT_EQ(out.state, State::Done) << c.wire << " step " << step;
            EXPECT_EQ(out.body, c.body) << c.wire << " step " << step;
            EXPECT_EQ(out.used, c.wire.size()) << "nothing past the body is taken: " << c.wire;
        }
}

TEST(ChunkedBody, RefusesBadLinesAndBodiesPastTheLimit) {
    using namespace std::string_literals;
    struct Case {
        std::string what;
        std::string wire;
        State state;
    };
    // The limit is 1024 bytes: 401 in hex is 1025, and 200 plus 201 is 512 + 513 = 1025. In both
    // rows the data of the last chunk is absent, so the size line alone must bring the refusal.
    // The endless rows have no line end, so they must fail without waiting for one.
    const Case cases[] = {
        {"endless size line", std::string(300 * 1024, 'a'), State::Malformed},
        {"long extension", "5;" + std::string(100, 'e') + "\r\nhello\r\n0\r\n\r\n", State::Malformed},
        {"not hex", "zz\r\n", State::Malformed},
        {"empty size", "\r\n", State::Malformed},
        {"size past 64 bits", "1ffffffffffffffff\r\n", State::Malformed},
        {"data longer than its size", "2\r\nabc\r\n", State::Malformed},
        {"one chunk past the limit", "401\r\n", State::TooLarge},
        {"many chunks past the limit", "200\r\n" + std::string(512, 'a') + "\r\n201\r\n", State::TooLarge},
        {"endless trailer", "0\r\n" + std::string(1000, 't'), State::Malformed},
        // Framings other readers may split differently.
        {"text after the size", "5x\r\nhello\r\n0\r\n\r\n", State::Malformed},
        {"blank then text after the size", "5 x\r\nhello\r\n0\r\n\r\n", State::Malformed},
        {"17 hex digits", "00000000000000005\r\nhello\r\n0\r\n\r\n", State::Malformed},
        {"size line ended by a bare LF", "3\nabc\r\n0\r\n\r\n", State::Malformed},
        {"data ended by a bare LF", "3\r\nabc\n0\r\n\r\n", State::Malformed},
        {"last line ended by a bare LF", "3\r\nabc\r\n0\r\n\n", State::Malformed},
        {"bare CR in a size line", "3\r;x\r\nabc\r\n0\r\n\r\n", State::Malformed},
        {"NUL in an extension", "3;a\0b\r\nabc\r\n0\r\n\r\n"s, State::Malformed},
        {"trailer without a colon", "0\r\nno colon\r\n\r\n", State::Malformed},
        {"NUL in a trailer", "0\r\nX-T: a\0b\r\n\r\n"s, State::Malformed},
        {"bare CR in a trailer", "0\r\nX-T: a\rb\r\n\r\n", State::Malformed},
    };
    for (const auto& c : cases) {
        // A step of 4096 passes each wire in one piece, except the endless size line of 300 KiB.
        const auto out = decode(c.wire, 4096);
        EXPECT_EQ(out.state, c.state) << c.what;
        // Even a refused body must not have grown past the limit.
        EXPECT_LE(out.body.size(), 1024u) << c.what;
    }
}

}  // namespace
