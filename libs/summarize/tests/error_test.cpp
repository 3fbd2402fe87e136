/*
 * Pins the texts and conversions that turn a failed provider call into an error a user can read. A
 * request failure becomes a ChatError: transport failures keep their reason, while status failures
 * go through status_message, which picks a wording by status and appends a trimmed, shortened
 * body. The tests compare exact strings, so any change of wording has to be made here as well. The
 * parser for the Retry-After header is checked alongside.
 */
#include <gtest/gtest.h>

#include "summarize/error.hpp"
#include "summarize/http.hpp"

using namespace summarize::error;

TEST(StatusMessage, WordingByStatus) {
    struct Case {
        std::uint16_t status;
        const char* wording;
    };
    // 500 and 599 are the two ends of the server error range, and 600 lies just past it, so it
    // falls back to the general wording, as 418 and 302 do. 413 and 422 share one text.
    const Case cases[] = {
        {400, "the request was rejected — likely an unsupported model or bad parameters"},
        {401, "the API key was rejected (unauthorized)"},
        {403, "access was forbidden — the key may lack permission, or the model/region is blocked"},
        {404, "the endpoint or model wasn't found — check the base URL and model id"},
        {408, "the provider timed out"},
        {413, "the provider rejected the request — the transcript may be too long for this model"},
        {422, "the provider rejected the request — the transcript may be too long for this model"},
        {429, "rate limited by the provider — too many requests"},
        {500, "the provider is having trouble (server error) — try again shortly"},
        {599, "the provider is having trouble (server error) — try again shortly"},
        {418, "the provider returned an error"},
        {600, "the provider returned an error"},
        {302, "the provider returned an error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_message("summary", "/v1/chat/completions", c.status, ""),
                  std::string("summary failed: ") + c.wording + " (HTTP " + std::to_string(c.status) + " from /v1/chat/completions)")
            << c.status;
}

TEST(StatusMessage, BodySuffix) {
    // A body of nothing but whitespace is trimmed to empty, and then the dash is left out too.
    EXPECT_EQ(status_message("emit_summary", "/v1/messages", 500, " \n\t "),
              "emit_summary failed: the provider is having trouble (server error) — try again shortly (HTTP 500 from /v1/messages)");
    EXPECT_EQ(status_message("x", "/p", 401, "  {\"error\":\"bad key\"}\n"),
              "x failed: the API key was rejected (unauthorized) (HTTP 401 from /p) — {\"error\":\"bad key\"}");
    // 500 characters stay whole; more are cut at 500 characters, not bytes.
    const std::string five_hundred(500, 'a');
    EXPECT_TRUE(status_message("x", "/p", 500, five_hundred).ends_with(" — " + five_hundred));
    std::string long_body;
    // Each é takes two bytes in UTF-8, so the body is 1200 bytes long and the expected cut keeps
    // 1000 of them. A cut at 500 bytes would keep only 250 characters.
    for (int i = 0; i < 600; ++i) long_body += "é";
    std::string first;
    for (int i = 0; i < 500; ++i) first += "é";
    EXPECT_TRUE(status_message("x", "/p", 500, long_body).ends_with(" — " + first + "… (truncated)"));
}

TEST(TakeChars, CountsScalarValues) {
    EXPECT_EQ(take_chars("héllo wörld", 4), "héll");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    // The emoji is four bytes but counts as one character, so the result is five bytes long and no
    // sequence is split.
    EXPECT_EQ(take_chars("a😀b", 2), "a😀");
    EXPECT_EQ(take_chars("", 0), "");
    EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(ChatErrorText, EachVariant) {
    EXPECT_EQ(ChatError::missing_env("ANTHROPIC_API_KEY").message(), "missing env var ANTHROPIC_API_KEY");
    EXPECT_EQ(ChatError::http("timed out").message(), "http error: timed out");
    EXPECT_EQ(ChatError::status_error("summary failed: x", 401).message(), "summary failed: x");
    EXPECT_EQ(ChatError::parse("no tool_use block in response").message(), "could not parse provider response: no tool_use block in response");
    EXPECT_EQ(ChatError::validation("tldr too long").message(), "model output failed validation after retries: tldr too long");
}

TEST(ChatErrorText, FromRequestFailure) {
    // A transport failure drops the label "emit_summary"; only status errors name the operation
    // that failed.
    EXPECT_EQ(to_chat_error(RequestFailure::transport("Connection refused"), "emit_summary"), ChatError::http("Connection refused"));
    const auto status = to_chat_error(RequestFailure::status_failure("/v1/chat/completions", "nope", 403), "emit_chapters");
    EXPECT_EQ(status.kind, ChatError::Kind::Status);
    EXPECT_EQ(status.status, 403);
    EXPECT_EQ(status.message(), status_message("emit_chapters", "/v1/chat/completions", 403, "nope"));
}

TEST(RetryAfter, OnlyWholeSeconds) {
    using summarize::http::parse_retry_after;
    // The parser takes digits with an optional leading plus and trims nothing. The largest 64-bit
    // value passes, and one more gives no value instead of wrapping round to 0. A date, a
    // fraction, a sign alone and non-ASCII bytes give no value either, which leaves the caller to
    // choose its own wait.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"120", 120},
        {"+7", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"\xC3\xA9", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_retry_after(text), want) << text;
}
