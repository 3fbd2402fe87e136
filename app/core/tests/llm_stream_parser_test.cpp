/*
 * Checks how streamed response bytes become token, done and error events. Single payloads go
 * straight to parse_stream_event, and whole bodies go through StreamParser, which cuts them into
 * lines and hands the events to a callback. The parser holds an unfinished line between feed
 * calls, so one parser must see all pieces of a body in order. The callback's return value says
 * whether to read on, and feed returns false once the stream is over, after which the caller stops
 * feeding.
 */
#include <gtest/gtest.h>

#include "app_core/commands/llm_stream/stream_parser.hpp"
#include "testing/fake_provider.hpp"

using namespace app_core::commands::llm_stream;
using Kind = StreamEvent::Kind;

namespace {

// Sends the bytes through one parser in steps of piece, which must be above zero or the loop would
// not advance. The last piece may be shorter, since substr stops at the end. The handler keeps
// returning true, so a Done event does not cut the list short.
std::vector<StreamEvent> feed_in(std::string_view bytes, std::size_t piece) {
    StreamParser parser;
    std::vector<StreamEvent> events;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.substr(at, piece), [&](const StreamEvent& e) {
            events.push_back(e);
            return true;
        });
    return events;
}

StreamEvent token(std::string t) { return {Kind::Token, std::move(t)}; }

}  // namespace

// Rows with an empty want expect a default StreamEvent, the result for payloads with nothing to
// show: blank text, broken JSON, JSON that is no object, and missing, null or empty content. An
// error member wins over choices, even when it is null. Its message is used if it is a string,
// including an empty one; otherwise the text is "stream error".
TEST(StreamEvent, PayloadTable) {
    struct Row {
        std::string payload;
        StreamEvent want;
    };
    const Row rows[] = {
        {"[DONE]", {Kind::Done, {}}},
        {"  [DONE] \t", {Kind::Done, {}}},
        {"\u00a0[DONE]\u3000", {Kind::Done, {}}},
        {"", {}},
        {"   ", {}},
        {"{not json", {}},
        {"[1,2]", {}},
        {"\"text\"", {}},
        {R"({"choices":[{"delta":{"content":"Hi"}}]})", token("Hi")},
        {R"( {"choices":[{"delta":{"content":"é😀"}}]} )", token("é😀")},
        {R"({"choices":[{"delta":{"content":""}}]})", {}},
        {R"({"choices":[{"delta":{"role":"assistant"}}]})", {}},
        {R"({"choices":[{"delta":{"content":null}}]})", {}},
        {R"({"choices":[]})", {}},
        {R"({"choices":[{"message":{"content":"x"}}]})", {}},
        {R"({"error":null})", {Kind::Error, "stream error"}},
        {R"({"error":{"code":5}})", {Kind::Error, "stream error"}},
        {R"({"error":{"message":""}})", {Kind::Error, ""}},
        {R"({"error":{"message":"overloaded"}})", {Kind::Error, "overloaded"}},
        {R"({"error":"plain"})", {Kind::Error, "stream error"}},
        {R"({"choices":[{"delta":{"content":"Hi"}}],"error":{"message":"both"}})", {Kind::Error, "both"}},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_stream_event(row.payload), row.want) << row.payload;
}

// Only lines that begin with exactly "data:" count; line ends may be LF or CRLF.
TEST(StreamParser, LineGrammar) {
    // The upper-case and indented prefixes give no event. "a" has no space after the colon, and
    // "b" ends in an extra CR that must not spoil its JSON. The last line never gets its line end,
    // so no event is expected from it.
    const std::string body = std::string("event: message\n") + "DATA: " + R"({"choices":[{"delta":{"content":"caps"}}]})" + "\n" +
                             " data: " + R"({"choices":[{"delta":{"content":"space"}}]})" + "\n" + ": comment\nid: 7\n\n" +
                             "data:" + R"({"choices":[{"delta":{"content":"a"}}]})" + "\r\n\r\n" +
                             "data: " + R"({"choices":[{"delta":{"content":"b"}}]})" + "\r\r\n" + "data: [DONE]\n" +
                             "data: " + R"({"choices":[{"delta":{"content":"unterminated"}}]})";
    const std::vector<StreamEvent> want = {token("a"), token("b"), {Kind::Done, {}}};
    EXPECT_EQ(feed_in(body, body.size()), want);
}

// Every way of cutting the same bytes gives the same events; a character cut between chunks
// arrives whole; broken bytes become U+FFFD.
TEST(StreamParser, AnyChunkingGivesTheSameEvents) {
    // The second line holds two bytes of a three-byte character and the third holds three bytes of
    // a four-byte one, each cut off by plain ASCII.
    const std::string body = std::string("data: ") + R"({"choices":[{"delta":{"content":"Grüße 😀 €"}}]})" + "\r\n\r\n" +
                             "data: " + R"({"choices":[{"delta":{"content":"bad )" + "\xE2\x82" + R"( end"}}]})" + "\n\n" +
                             "data: " + R"({"choices":[{"delta":{"content":")" + "\xF0\x9F\x98" + "\"}}]}\n" + "data: [DONE]\n";
    // A cut-off sequence gives one U+FFFD as a whole, not one for each of its bytes.
    const std::vector<StreamEvent> want = {token("Grüße 😀 €"), token("bad \uFFFD end"), token("\uFFFD"), {Kind::Done, {}}};
    // Pieces of one byte split every multi-byte character and every CRLF pair; the largest size
    // feeds the body whole.
    for (std::size_t piece = 1; piece <= body.size(); ++piece) ASSERT_EQ(feed_in(body, piece), want) << "pieces of " << piece;
    // Two pieces cut at every point.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        StreamParser parser;
        std::vector<StreamEvent> events;
        auto keep = [&](const StreamEvent& e) {
            events.push_back(e);
            return true;
        };
        parser.feed(std::string_view(body).substr(0, cut), keep);
        parser.feed(std::string_view(body).substr(cut), keep);
        ASSERT_EQ(events, want) << "cut at " << cut;
    }
}

TEST(StreamParser, HandlerStopsReading) {
    const std::string body = testing_support::sse_token_line("one") + "data: [DONE]\n" + testing_support::sse_token_line("after");
    StreamParser parser;
    std::vector<StreamEvent> events;
    // The "after" line is in the same chunk as [DONE], so this shows that a false from the handler
    // stops the parser within a chunk and becomes feed's own result.
    EXPECT_FALSE(parser.feed(body, [&](const StreamEvent& e) {
        events.push_back(e);
        return e.kind != Kind::Done;
    }));
    EXPECT_EQ(events, (std::vector<StreamEvent>{token("one"), {Kind::Done, {}}}));
}

// A line longer than the cap ends the stream with its error, whether it comes whole or piece by piece;
// the events before it are handed on, and a line of exactly the cap is still read.
TEST(StreamParser, AnEventLinePastTheCapEndsTheStream) {
    const std::string first = testing_support::sse_token_line("before");
    // Pads a valid event with spaces to exactly length bytes, not counting the line feed. The
    // spaces are trimmed from the payload, so only the length can make the line fail. The length
    // must be no less than the payload's, or the unsigned subtraction wraps.
    auto line_of = [](std::size_t length) {
        const std::string payload = R"(data: {"choices":[{"delta":{"content":"long"}}]})";
        return payload + std::string(length - payload.size(), ' ') + "\n";
    };
    const StreamEvent too_long{Kind::Error, std::string(LINE_TOO_LONG)};
    struct Row {
        std::string name;
        std::string line;
        std::size_t piece;
        std::vector<StreamEvent> want;
    };
    // The never-ending row has no "data:" prefix and no line end of its own, so the cap must hold
    // for any line and while it is still incomplete.
    const Row rows[] = {
        {"at the cap, one piece", line_of(MAX_EVENT_LINE_BYTES), 1u << 30, {token("before"), token("long")}},
        {"at the cap, small pieces", line_of(MAX_EVENT_LINE_BYTES), 4096, {token("before"), token("long")}},
        {"past the cap, one piece", line_of(MAX_EVENT_LINE_BYTES + 1), 1u << 30, {token("before"), too_long}},
        {"past the cap, small pieces", line_of(MAX_EVENT_LINE_BYTES + 1), 4096, {token("before"), too_long}},
        {"never ending, small pieces", std::string(3 * MAX_EVENT_LINE_BYTES, 'x'), 4096, {token("before"), too_long}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = first + row.line + testing_support::sse_token_line("after");
        StreamParser parser;
        std::vector<StreamEvent> events;
        bool go_on = true;
        for (std::size_t at = 0; go_on && at < body.size(); at += row.piece)
            go_on = parser.feed(std::string_view(body).substr(at, row.piece), [&](const StreamEvent& e) {
                events.push_back(e);
                return true;
            });
        // The handler returned true throughout, so a false here comes from the parser itself, and
        // no event for "after" may follow the error.
        if (row.want.back() == too_long) {
            EXPECT_FALSE(go_on);
            EXPECT_EQ(events, row.want);
        } else {
            EXPECT_TRUE(go_on);
            // The rows list events only up to the long line; the line behind it must still be
            // read.
            auto with_after = row.want;
            with_after.push_back(token("after"));
            EXPECT_EQ(events, with_after);
        }
    }
}
